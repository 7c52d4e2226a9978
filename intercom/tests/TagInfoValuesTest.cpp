// A tag's values as the client keeps them, for descriptors a gateway may send:
// a String tag of size 0 (or with no elements) has no value buffer at all.

#include <gtest/gtest.h>

#include <sstream>

#include "TagClient.h"
#include "TagConsole.h"

TEST(TagInfoValues, AStringTagWithoutRoomReadsAndPrintsAsEmptyText)
{
    for (const auto& [size, elements] : {std::pair<uint8_t, uint8_t>{0, 1}, {0, 0}, {8, 0}}) {
        TagInfo tag;
        tag.name = "S";
        tag.type = TagInfo::STRING;
        tag.size = size;
        tag.elements = elements;
        tag.ClearValues();
        EXPECT_TRUE(tag.values.empty());
        EXPECT_EQ(tag.TextAt(0), "");
        EXPECT_EQ(tag.TextAt(1), "");
        std::ostringstream out;
        for (int mode = 0; mode <= 2; ++mode)
            PrintTag(tag, out, mode);
    }
}
