// The map editor's map-line reader: any text read as map-file lines stores only
// whole objects inside the section, and what the writer makes of them is one line
// each, without a control character, that reads back into the same records.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Database.h"
#include "MapFile.h"
#include "TextFile.h"

using namespace regmapper;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void clearObject(RegisterSpace& space, int section, int first, int count)
{
    for (int k = 0; k < count && first + k <= kLastAddress; ++k)
        space.at(section, first + k) = emptyRegister(static_cast<uint32_t>(first + k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two spaces for the whole run (a space is a quarter of a million records):
    // each input clears what it stored.
    static RegisterSpace* space = new RegisterSpace;
    static RegisterSpace* back = new RegisterSpace;
    static const Database db = [] {
        Database d;
        d.items.push_back({"L0D0:TAG", "Tag", ITEM_STRING, 33, 1, 0, 0});
        return d;
    }();

    std::vector<std::string> lines = textfile::decodeLines(std::string_view(reinterpret_cast<const char*>(data), size));
    if (lines.size() > 64)
        lines.resize(64);
    std::vector<std::pair<int, int>> stored;
    for (const std::string& line : lines) {
        MapFields fields;
        if (!readMapLine(line, db, fields) || addMapEntry(*space, fields) != AddResult::Stored)
            continue;
        long long address = -1;
        check(readDecimal(fields[FIELD_ADDRESS], address));
        stored.emplace_back(sectionFromName(fields[FIELD_SECTION]), static_cast<int>(address));
    }

    std::vector<std::string> written;
    for (const auto& [section, first] : stored) {
        const RegisterEntry& head = space->at(section, first);
        check(head.Used && head.isFirst() && head.RegCount >= 1 && first + head.RegCount <= kRegisterCount);
        for (int k = 0; k < head.RegCount; ++k)
            check(space->at(section, first + k).ObjectStart == static_cast<uint32_t>(first));
        written.push_back(mapLine(section, head));
        check(registerText(written.back()) == written.back());
    }
    loadMapLines(*back, textfile::decodeLines(textfile::encodeLines(written)), db);
    for (const auto& [section, first] : stored) {
        const int count = space->at(section, first).RegCount;
        for (int k = 0; k < count; ++k)
            check(space->at(section, first + k) == back->at(section, first + k));
        clearObject(*space, section, first, count);
        clearObject(*back, section, first, count);
    }
    return 0;
}
