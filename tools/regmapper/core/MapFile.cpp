#include "MapFile.h"

#include <cstdio>

namespace regmapper {

namespace {

bool isStatusText(const std::string& text)
{
    return text == "OK" || text == "ERROR";
}

bool isLockText(const std::string& text)
{
    return text.rfind("LOCKED", 0) == 0 || text.rfind("UNLOCKED", 0) == 0;
}

bool isCountText(const std::string& text)
{
    long long value = 0;
    return readDecimal(text, value);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string joined(const std::vector<std::string>& tokens, size_t from, size_t to)
{
    std::string text;
    for (size_t i = from; i < to; ++i) {
        if (i > from)
            text += ",";
        text += tokens[i];
    }
    return text;
}

}  // namespace

std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            if (start < line.size() || fields.empty())
                fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

bool readMapLine(const std::string& line, const Database& db, MapFields& fields)
{
    const std::vector<std::string> tokens = splitFields(line);
    const size_t n = tokens.size();
    if (n < 6)
        return false;
    for (size_t i = 0; i < 5; ++i)
        fields[i] = tokens[i];
    fields[FIELD_LOCK] = "UNLOCKED";
    fields[FIELD_STATUS] = "OK";
    // The fields after the description are recognised from the end; whatever lies
    // between TAGNAME and them is the description.
    if (n >= 9 && isCountText(tokens[n - 3]) && (isStatusText(tokens[n - 1]) || isLockText(tokens[n - 2]))) {
        fields[FIELD_DESCRIPTION] = joined(tokens, 5, n - 3);
        fields[FIELD_REG_COUNT] = tokens[n - 3];
        fields[FIELD_LOCK] = tokens[n - 2];
        fields[FIELD_STATUS] = tokens[n - 1];
    } else if (n >= 7 && isCountText(tokens[n - 1])) {
        fields[FIELD_DESCRIPTION] = joined(tokens, 5, n - 1);
        fields[FIELD_REG_COUNT] = tokens[n - 1];
    } else {
        fields[FIELD_DESCRIPTION] = joined(tokens, 5, n);
        int length = 1;
        if (fields[FIELD_TYPE] == "STRING") {
            const std::string& tag = fields[FIELD_TAGNAME];
            if (const int i = db.find(tag.substr(0, tag.find('.'))); i >= 0)
                length = (db.items[static_cast<size_t>(i)].Size + 1) / 2;
        }
        fields[FIELD_REG_COUNT] = std::to_string(RegisterCountFor(fields[FIELD_TYPE], std::to_string(length)));
    }
    return true;
}

AddResult addMapEntry(RegisterSpace& space, const MapFields& fields)
{
    const std::string& tag = fields[FIELD_TAGNAME];
    const bool write = endsWith(tag, ".1");
    const std::string bare = write ? tag.substr(0, tag.size() - 2) : tag;
    if (bare.find('.') != std::string::npos)
        return AddResult::BadTag;
    const uint8_t type = RegisterTypeFromName(fields[FIELD_TYPE]);
    const int count = RegisterCountFor(fields[FIELD_TYPE], fields[FIELD_REG_COUNT]);
    const int section = sectionFromName(fields[FIELD_SECTION]);
    if (section < 0)
        return AddResult::BadSection;
    long long address = 0;
    if (!readDecimal(fields[FIELD_ADDRESS], address) || address < 0 || address > kLastAddress)
        return AddResult::BadAddress;
    if (count < 1)
        return AddResult::BadCount;
    // The gateway refuses an object that runs past the last address, and every line
    // after it; one that shares a register with an object already stored it refuses
    // the same way, so both are left out here.
    if (address + count > kRegisterCount)
        return AddResult::DoesNotFit;
    if (!space.isFree(section, static_cast<int>(address), count))
        return AddResult::Overlaps;

    RegisterEntry proto;
    proto.Type = type;
    proto.WriteFlag = write;
    proto.Tagname = registerTagname(bare);
    proto.Description = registerDescription(fields[FIELD_DESCRIPTION].substr(0, fields[FIELD_DESCRIPTION].find('{')));
    const std::string& order = fields[FIELD_ORDER];
    proto.SwapBytes = order.find("BYTES") != std::string::npos;
    proto.SwapWords = order.find("WORDS") != std::string::npos;
    proto.SwapLongs = order.find("LONGS") != std::string::npos;
    proto.Locked = fields[FIELD_LOCK].rfind("LOCKED", 0) == 0;
    space.placeObject(section, static_cast<int>(address), count, proto);
    return AddResult::Stored;
}

const char* addResultText(AddResult result)
{
    switch (result) {
    case AddResult::Stored:
        return "";
    case AddResult::BadTag:
        return "its tag holds a \".\" other than a final \".1\" (element 1)";
    case AddResult::BadSection:
        return "its section is none of COIL, INPUT, STATUS and HOLDING";
    case AddResult::BadAddress:
        return "its address is no number from 0 to 65535";
    case AddResult::BadCount:
        return "its register count is below 1";
    case AddResult::DoesNotFit:
        return "its object runs past register 65535";
    case AddResult::Overlaps:
        return "its object overlaps the object of a line before it";
    }
    return "";
}

int loadMapLines(RegisterSpace& space, const std::vector<std::string>& lines, const Database& db,
                 std::vector<MapLineNote>* notes)
{
    int stored = 0;
    MapFields fields;
    int number = 0;
    for (const std::string& line : lines) {
        ++number;
        if (!readMapLine(line, db, fields)) {
            // A blank line holds nothing a save could lose.
            if (notes && line.find_first_not_of(" \t") != std::string::npos)
                notes->push_back({number, line, "it has fewer than 6 fields", false});
            continue;
        }
        const AddResult result = addMapEntry(space, fields);
        if (result != AddResult::Stored) {
            if (notes)
                notes->push_back({number, line, addResultText(result), false});
            continue;
        }
        ++stored;
        if (!notes)
            continue;
        const std::string& tag = fields[FIELD_TAGNAME];
        const std::string bare = tag.substr(0, tag.find('.'));
        const std::string description = fields[FIELD_DESCRIPTION].substr(0, fields[FIELD_DESCRIPTION].find('{'));
        if (registerTagname(bare) != bare)
            notes->push_back({number, line, tagnameFault(bare) + ": it is read as a blank", true});
        else if (registerDescription(description) != description)
            notes->push_back({number, line, descriptionFault(description) + ": it is read as a blank", true});
    }
    return stored;
}

std::string mapNotesMessage(const std::vector<MapLineNote>& notes)
{
    std::string dropped;
    std::string changed;
    size_t shown = 0;
    for (const MapLineNote& note : notes) {
        if (shown++ == kMaxNotesShown)
            break;
        (note.loaded ? changed : dropped) +=
            "line " + std::to_string(note.number) + ", " + quotedText(note.line, 120) + ": " + note.reason + "\n";
    }
    std::string text;
    if (!dropped.empty())
        text += "These lines of the map file are not loaded, and a save of the map leaves them out:\n" + dropped;
    if (!changed.empty())
        text += (text.empty() ? "" : "\n") + std::string("These lines of the map file are loaded changed:\n") + changed;
    if (notes.size() > kMaxNotesShown)
        text += "and " + std::to_string(notes.size() - kMaxNotesShown) + " more lines\n";
    return text;
}

std::string orderText(const RegisterEntry& entry)
{
    std::string text;
    const std::pair<bool, const char*> options[] = {
        {entry.SwapBytes != 0, "BYTES"}, {entry.SwapWords != 0, "WORDS"}, {entry.SwapLongs != 0, "LONGS"}};
    for (const auto& [set, name] : options) {
        if (!set)
            continue;
        if (!text.empty())
            text += "+";
        text += name;
    }
    return text.empty() ? "NONE" : text;
}

std::string mapLine(int section, const RegisterEntry& first)
{
    char address[16];
    std::snprintf(address, sizeof address, "%05d", static_cast<int>(first.Address));
    const bool ok = first.TypeValid && first.WriteValid && first.DbIndex != -1;
    return std::string(sectionName(section)) + "," + address + "," + orderText(first) + "," + typeText(first.Type) +
           "," + registerTagname(first.Tagname) + (first.WriteFlag ? ".1" : "") + "," +
           registerDescription(first.Description) + "," +
           std::to_string(first.RegCount) + "," + (first.Locked ? "LOCKED" : "UNLOCKED") + "," + (ok ? "OK" : "ERROR");
}

std::vector<std::string> mapFileLines(const RegisterSpace& space)
{
    std::vector<std::string> lines;
    for (int s = 0; s < kSectionCount; ++s)
        for (int a = 0; a < kRegisterCount; ++a)
            if (const RegisterEntry& r = space.at(s, a); r.Used && r.isFirst())
                lines.push_back(mapLine(s, r));
    return lines;
}

}  // namespace regmapper
