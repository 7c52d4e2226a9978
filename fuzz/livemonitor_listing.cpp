// livemonitor's reading of pointenum's listing: any output is read without a crash,
// any bytes of a tag's text are shown as UTF-8 with none dropped,
// and a String value, whatever its texts hold (line ends, lines shaped like a tag's,
// bytes that are not UTF-8), makes no record: the listing of that tag and the one
// after it, as the tool prints them, gives the records of those two tags only.
//
// Input: the tag's size, its element count, then its texts, one after another, size
// bytes each; the whole input is also read as a listing itself.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "TagConsole.h"
#include "TagTable.h"
#include "TextFile.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)parseTagListing(textfile::decodeLines(bytes), 1800000000);
    // A tag's text as the windows show it is UTF-8: shown again, it stays as it is,
    // and no byte is dropped.
    const std::string shown = textfile::utf8OrLatin1(bytes);
    check(textfile::utf8OrLatin1(shown) == shown && shown.size() >= bytes.size());
    if (size < 2 || data[0] == 0 || data[1] == 0)
        return 0;

    TagInfo text;
    text.name = "SYS:LONG";
    text.type = TagInfo::STRING;
    text.size = data[0];
    text.elements = static_cast<uint8_t>(data[1] % 8 + 1);
    text.ClearValues();
    for (size_t i = 2; i < size && i - 2 < text.values.size(); ++i)
        text.values[i - 2] = data[i];
    TagInfo next;
    next.name = "SYS:NEXT";
    next.type = TagInfo::INTEGER;
    next.size = 4;
    next.elements = 1;
    next.ClearValues();
    next.values[0] = 7;
    std::ostringstream out;
    PrintTag(text, out, 4);
    PrintTag(next, out, 4);

    // The count of a value's bytes may run short (line ends of two bytes, characters
    // of several) and take the next tag's lines with it, but a record is always one
    // of these two tags' own.
    const auto records = parseTagListing(textfile::decodeLines(out.str()), 1800000000);
    size_t k = 0;
    for (; k < records.size() && k < text.elements; ++k)
        check(records[k].name == (k == 0 ? std::string("SYS:LONG") : "SYS:LONG." + std::to_string(k)));
    check(k == text.elements);
    check(records.size() <= k + 1);
    if (records.size() == k + 1)
        check(records[k].name == "SYS:NEXT" && records[k].value == "7");
    return 0;
}
