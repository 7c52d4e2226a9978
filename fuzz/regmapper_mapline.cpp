// The map editor's map-line reader: any text read as map-file lines stores only
// whole objects inside the section, and what the writer makes of them is one line
// each that reads back into the same records. The writer makes a line the reader
// and the gateway read as one object of the record's tag even of records holding
// any text: no control character anywhere, no "," or "." in the tag but the Write
// flag's final ".1", no "{" in the description. Every line that holds something and
// stores no object is noted for the user, and what the user is told of the notes
// holds no control character but its line ends.

#include <algorithm>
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

// A written line: one object, its texts as the map file holds them.
void checkWritten(const std::string& line, const RegisterEntry& record, const Database& db)
{
    std::string braceless = line;  // a tag may hold "{"
    std::replace(braceless.begin(), braceless.end(), '{', ' ');
    check(descriptionFault(braceless).empty());  // no control character
    MapFields fields;
    check(readMapLine(line, db, fields));
    check(descriptionFault(fields[FIELD_DESCRIPTION]).empty());
    const std::string& tag = fields[FIELD_TAGNAME];
    const size_t bare = record.WriteFlag ? tag.size() - 2 : tag.size();
    check(tag.size() >= 2 || !record.WriteFlag);
    check(!record.WriteFlag || tag.compare(bare, 2, ".1") == 0);
    check(tagnameFault(std::string_view(tag).substr(0, bare)).empty());
    check(fields[FIELD_DESCRIPTION] == registerDescription(record.Description));
    check(fields[FIELD_REG_COUNT] == std::to_string(record.RegCount));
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
        if (!readMapLine(line, db, fields))
            continue;
        // The line's texts taken into a record as they are, as no reader stores them.
        RegisterEntry raw;
        raw.Used = 1;
        raw.Tagname = fields[FIELD_TAGNAME];
        raw.Description = fields[FIELD_DESCRIPTION];
        raw.WriteFlag = !line.empty() && (static_cast<unsigned char>(line.back()) & 1) != 0;
        checkWritten(mapLine(HOLDING, raw), raw, db);
        if (addMapEntry(*space, fields) != AddResult::Stored)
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
        checkWritten(written.back(), head, db);
    }
    std::vector<MapLineNote> notes;
    RegisterSpace& again = *back;
    const int loaded = loadMapLines(again, lines, db, &notes);
    check(loaded == static_cast<int>(stored.size()));
    size_t blank = 0;
    for (const std::string& line : lines)
        blank += line.find_first_not_of(" \t") == std::string::npos;
    size_t dropped = 0;
    for (const MapLineNote& note : notes) {
        check(note.number >= 1 && static_cast<size_t>(note.number) <= lines.size());
        dropped += !note.loaded;
    }
    check(dropped + stored.size() + blank == lines.size());
    for (const char c : mapNotesMessage(notes))
        check((static_cast<unsigned char>(c) >= 0x20 || c == '\n') && c != 0x7F);
    for (const auto& [section, first] : stored)
        clearObject(again, section, first, again.at(section, first).RegCount);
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
