// The intercom tag client (the PC side): the input is everything the gateway
// answers on one connection. The client lists all tags, looks two up, reads every
// element and then element 1 of each, and writes an element of each type; after
// each step the tag console prints each tag in every form, as pointfetch does.

#include <cstdint>
#include <sstream>

#include "FakeSocketLayer.h"
#include "TagClient.h"
#include "TagConsole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fakesock::feed(data, size);
    TagClient client;
    client.host = "gateway";
    client.useMarker = true;
    if (!client.Connect())
        return 0;
    // After every operation the tags are printed as pointfetch prints them: each
    // operation may replace them.
    std::ostringstream out;
    const auto show = [&client, &out] {
        for (const auto& [name, tag] : client.Tags()) {
            for (int mode = 0; mode <= 2; ++mode)
                PrintTag(tag, out, mode);
            for (int i = -1; i <= tag.elements; ++i) {
                (void)tag.IntAt(i);
                (void)tag.DoubleAt(i);
                (void)tag.TextAt(i);
            }
        }
    };
    client.ListAll();
    show();
    client.LookupByName({"FZ:INT", "SYS:TITLE"});
    show();
    client.ReadValues(-1);
    show();
    client.ReadValues(1);
    show();
    client.WriteInt("FZ:INT", 1, -1);
    client.WriteNumber("FZ:INT", 0, 0.5);
    client.WriteText("SYS:TITLE", 0, "a;b");
    show();
    int value = 0;
    double number = 0;
    std::string text;
    client.GetIntValue("FZ:INT", value);
    client.GetDoubleValue("FZ:INT", number);
    client.GetStringValue("SYS:TITLE", text);
    PrintStatistics(out, client, static_cast<int>(client.Tags().size()));
    return 0;
}
