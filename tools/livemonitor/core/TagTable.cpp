#include "TagTable.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>

#include "TagConsole.h"
#include "TextFormat.h"

int32_t ageOf(uint32_t now, uint32_t lastWriteTime)
{
    const int64_t age = static_cast<int64_t>(now) - static_cast<int64_t>(lastWriteTime);
    return static_cast<int32_t>(std::clamp<int64_t>(age, 0, INT32_MAX));
}

namespace {

constexpr size_t keyLength = 18;
const std::string nameKey = "Name            : ";
const std::string descriptionKey = "Description     : ";
const std::string elementsKey = "Elements        : ";
const std::string readTimeKey = "Last read time  : ";
const std::string writeTimeKey = "Last write time : ";
const std::string valuesKey = "Value(s)        : ";
const std::string typeKey = "Type            : ";
const std::string sizeKey = "Size            : ";

// The decimal number at the start of text ("%u" as the tool prints it); 0 for none.
uint32_t leadingNumber(const std::string& text)
{
    uint64_t n = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(text[i] - '0'), UINT32_MAX);
    return static_cast<uint32_t>(n);
}

bool wholeNumber(const std::string& text)
{
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// A String's values: size bytes each, "," between them; nothing when the text does
// not have that form.
std::optional<std::vector<std::string>> stringValues(const std::string& text, int elements, size_t size)
{
    std::vector<std::string> values;
    if (elements < 1)
        return values;
    const size_t width = size + 1;
    if (text.size() != static_cast<size_t>(elements) * width - 1)
        return std::nullopt;
    for (int i = 0; i < elements; ++i) {
        const size_t start = static_cast<size_t>(i) * width;
        if (i > 0 && text[start - 1] != ',')
            return std::nullopt;
        values.push_back(text.substr(start, size));
    }
    return values;
}

// The bytes the tool wrote for a line, or fewer, never more: the line's own bytes
// when the listing is surely UTF-8 (it holds a character beyond U+00FF, which the
// Latin-1 reading of output that is not UTF-8 never gives), else its characters,
// each of which was one byte at least.
size_t printedLength(const std::string& line, bool utf8)
{
    if (utf8)
        return line.size();
    return static_cast<size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool surelyUtf8(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        for (const char c : line)
            if (static_cast<unsigned char>(c) >= 0xC4)
                return true;
    return false;
}

// Where the listing goes on after a String value whose line may not hold it whole
// (a line end in one of its texts breaks the tool's line): the value's width in
// bytes is known, and the lines after its own are the value's as long as they fit
// into it, each line end counted as one byte. The count is never more than what the
// tool wrote, so no line of the value is ever read as the listing's own. exact: the
// lines fill the width to the byte and a tag's block or the end follows.
struct ValueEnd {
    size_t next = 0;
    bool exact = false;
};

ValueEnd valueEnd(const std::vector<std::string>& lines, size_t valueLine, size_t taken, size_t width, bool utf8)
{
    size_t next = valueLine + 1;
    for (; next < lines.size(); ++next) {
        const size_t more = 1 + printedLength(lines[next], utf8);
        if (taken + more > width)
            break;
        taken += more;
    }
    const bool blockFollows = next == lines.size() || lines[next].empty() || lines[next].starts_with(nameKey);
    if (!blockFollows) {
        // The count ran short of the bytes (a line end of two, a character of
        // several): the value ended before, and the lines taken last are the next
        // tag's, whose Name line is the last one taken.
        for (size_t k = next; k-- > valueLine + 1;)
            if (lines[k].starts_with(nameKey))
                return {k, false};
    }
    return {next, taken == width && blockFollows};
}

// Values of other types, split at ","; missing ones are empty.
std::vector<std::string> commaValues(const std::string& text, int elements)
{
    std::vector<std::string> values;
    size_t start = 0;
    for (int i = 0; i < elements; ++i) {
        const size_t comma = start == std::string::npos ? std::string::npos : text.find(',', start);
        values.push_back(start == std::string::npos ? std::string()
                         : text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? std::string::npos : comma + 1;
    }
    return values;
}

}  // namespace

std::vector<TagTableRecord> parseTagListing(const std::vector<std::string>& lines, uint32_t now)
{
    std::vector<TagTableRecord> records;
    std::string name, description;
    int elements = 0;
    uint32_t readTime = 0, writeTime = 0;
    bool isString = false;
    int size = -1;  // none listed
    bool named = true;  // false from a value's lines to the next Name line
    const bool utf8 = surelyUtf8(lines);
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (line.size() < keyLength)
            continue;
        const std::string key = line.substr(0, keyLength);
        const std::string rest = line.substr(keyLength);
        if (key == nameKey) {
            name = rest;
            isString = false;
            size = -1;
            named = true;
        } else if (key == descriptionKey) {
            description = rest;
        } else if (key == typeKey) {
            isString = rest == "String";
        } else if (key == sizeKey) {
            size = static_cast<int>(std::min<uint32_t>(leadingNumber(rest), 255));
        } else if (key == elementsKey) {
            elements = static_cast<int>(std::min<uint32_t>(leadingNumber(rest), 255));
        } else if (key == readTimeKey) {
            readTime = leadingNumber(rest);
        } else if (key == writeTimeKey) {
            writeTime = leadingNumber(rest);
        } else if (key == valuesKey) {
            std::optional<std::vector<std::string>> values;
            if (!isString)
                values = commaValues(rest, elements);
            else if (size >= 0)
                values = stringValues(rest, elements, static_cast<size_t>(size));
            // A value's own lines make no record, whatever they look like.
            size_t resume = index + 1;
            if (isString && size >= 0 && elements > 0) {
                const size_t width = static_cast<size_t>(elements) * static_cast<size_t>(size + 1) - 1;
                if (const size_t first = printedLength(rest, utf8); first < width) {
                    const ValueEnd end = valueEnd(lines, index, first, width, utf8);
                    // A line of the value's form in bytes is whole unless the listing was
                    // read as Latin-1, where the count is exact: then the lines after it
                    // fill the width to the byte.
                    if (!values || end.exact)
                        resume = end.next;
                }
            }
            const bool listed = named;
            if (resume > index + 1) {
                named = false;
                index = resume - 1;
            }
            if (!listed)
                continue;
            for (int i = 0; i < elements && records.size() < maxTagRecords; ++i) {
                TagTableRecord r;
                r.name = i == 0 ? name : name + "." + std::to_string(i);
                r.description = description;
                r.element = i;
                r.valueKnown = values.has_value();
                if (values)
                    r.value = (*values)[static_cast<size_t>(i)];
                r.lastReadTime = readTime;
                r.lastWriteTime = writeTime;
                r.age = ageOf(now, writeTime);
                r.gridRow = static_cast<int32_t>(records.size());
                records.push_back(std::move(r));
            }
        }
    }
    return records;
}

std::string listedValueText(const TagInfo& tag, int i)
{
    std::string text = ValueText(tag, i);
    if (tag.type == TagInfo::STRING && text.size() < tag.size)
        text.append(tag.size - text.size(), ' ');
    return text;
}

void readUnlistedValues(TagReader& reader, std::vector<TagTableRecord>& records)
{
    // A tag's records follow each other, element 0 first, named as the tag.
    std::vector<std::string> names;
    for (const TagTableRecord& r : records)
        if (!r.valueKnown && r.element == 0)
            names.push_back(r.name);
    if (names.empty())
        return;
    const std::map<std::string, TagInfo> tags = reader.readTags(names);
    const TagInfo* tag = nullptr;
    for (TagTableRecord& r : records) {
        if (r.element == 0) {
            auto it = tags.find(r.name);
            tag = it == tags.end() ? nullptr : &it->second;
        }
        if (r.valueKnown || !tag || r.element >= tag->elements)
            continue;
        r.value = listedValueText(*tag, r.element);
        r.valueKnown = true;
    }
}

void applyModbusMap(const std::vector<std::string>& lines, std::vector<TagTableRecord>& records)
{
    std::multimap<std::string, size_t> byName;
    for (size_t i = 0; i < records.size(); ++i)
        byName.emplace(records[i].name, i);
    for (const std::string& line : lines) {
        std::vector<std::string> fields = splitAt(line, ',');
        if (fields.size() < 5 || !wholeNumber(fields[1]))
            continue;
        char entry[64];
        std::snprintf(entry, sizeof entry, "%05d ", std::stoi(fields[1]));
        const std::string text = entry + fields[0];
        auto [first, last] = byName.equal_range(fields[4]);
        for (auto it = first; it != last; ++it) {
            std::string& modbus = records[it->second].modbus;
            modbus += modbus.empty() ? text : ", " + text;
        }
    }
}

ToolCommand pointenumCommand(const std::string& address)
{
    ToolCommand c;
    c.program = "pointenum";
    c.args = {address, "-f=4"};
    c.output = ToolCommand::Output::Capture;
    return c;
}

ToolCommand zkmbprintCommand(const std::string& address)
{
    ToolCommand c;
    c.program = "zkmbprint";
    c.args = {address, "-f=2"};
    c.output = ToolCommand::Output::Capture;
    return c;
}

ElementName splitElementName(const std::string& shown)
{
    const size_t dot = shown.rfind('.');
    if (dot != std::string::npos && wholeNumber(shown.substr(dot + 1)))
        return {shown.substr(0, dot), std::stoi(shown.substr(dot + 1))};
    return {shown, 0};
}

namespace {

// A text the tools would take for one of their options.
bool readsAsOption(const std::string& text)
{
    if (text.empty() || text[0] != '-')
        return false;
    return text.size() < 2 || !(std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '.');
}

// Why pointstore cannot be given a value for that name, if it cannot.
enum class Refusal { None, Name, Value };

Refusal refusalOf(const ElementName& target, const std::string& value)
{
    if (target.name.empty() || readsAsOption(target.name))
        return Refusal::Name;
    return readsAsOption(value) ? Refusal::Value : Refusal::None;
}

ToolCommand pointstoreOf(const std::string& address, const ElementName& target, const std::string& value)
{
    ToolCommand c;
    c.program = "pointstore";
    c.args = {address, target.name, value, "-f=" + std::to_string(target.element)};
    return c;
}

}  // namespace

std::optional<ToolCommand> pointstoreCommand(const std::string& address, const std::string& shownName,
                                             const std::string& value)
{
    const ElementName target = splitElementName(shownName);
    if (refusalOf(target, value) != Refusal::None)
        return std::nullopt;
    return pointstoreOf(address, target, value);
}

std::optional<std::string> writeInspectValue(ToolRunner& tools, const std::string& address,
                                             const std::string& shownName, const std::string& value)
{
    const ElementName target = splitElementName(shownName);
    switch (refusalOf(target, value)) {
    case Refusal::Name:
        return formatText(unusableNameMessage, value.c_str(), shownName.c_str());
    case Refusal::Value:
        return formatText(optionValueMessage, value.c_str(), shownName.c_str());
    case Refusal::None:
        break;
    }
    const int exitCode = tools.run(pointstoreOf(address, target, value)).exitCode;
    if (exitCode == -1)
        return formatText(writeNotStartedMessage, value.c_str(), shownName.c_str());
    if (exitCode != 0)
        return formatText(writeFailedMessage, value.c_str(), shownName.c_str(), exitCode);
    return std::nullopt;
}

bool wildcardMatch(const std::string& pattern, const std::string& text)
{
    // Greedy match with one back-track point: the last "*" seen.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string upperCase(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool recordListed(const TagTableRecord& record, const RecordFilter& filter)
{
    if ((filter.hideArrays && record.element > 0) || (filter.hideUnwritten && record.age > unwrittenAge) ||
        (filter.hideNoModbus && record.modbus.empty()))
        return false;
    return wildcardMatch(upperCase("*" + filter.tagFilter + "*"), upperCase(record.name)) &&
           wildcardMatch(upperCase("*" + filter.descFilter + "*"), upperCase(record.description));
}

Rgb valueBackground(int32_t age)
{
    const double g = std::floor(static_cast<double>(age) * 0.9166666666666666 + 200);
    const int level = static_cast<int>(std::clamp(g, 0.0, 255.0));
    return {level, 255, level};
}

std::optional<Rgb> nameBackground(int32_t age)
{
    if (age < unwrittenAge)
        return Rgb{255, 255, 200};
    return std::nullopt;
}

namespace {

// What the Database page says of a tool that failed: the listing's, else the map's.
std::string failureText(bool listing, const ToolCommand& command, int exitCode)
{
    const char* tool = command.program.c_str();
    if (listing)
        return exitCode == -1 ? formatText(listingNotStartedMessage, tool)
                              : formatText(listingFailedMessage, tool, exitCode);
    return exitCode == -1 ? formatText(mapNotStartedMessage, tool) : formatText(mapFailedMessage, tool, exitCode);
}

}  // namespace

bool TagDatabase::build(ToolRunner& tools, const std::string& address, std::vector<TagTableRecord> listed)
{
    // The Inspect list names records by index: keep the tags it named that are
    // still listed, at their new places.
    std::vector<std::string> inspectedNames;
    for (size_t index : inspect)
        if (index < records.size())
            inspectedNames.push_back(records[index].name);
    records = std::move(listed);
    inspect.clear();
    std::map<std::string, size_t> byName;
    for (size_t i = records.size(); i-- > 0;)
        byName[records[i].name] = i;
    for (const std::string& name : inspectedNames)
        if (auto it = byName.find(name); it != byName.end())
            inspect.push_back(it->second);
    inspectDirty = true;
    databaseDirty = true;

    if (mapPrinting)
        mapPrinting(true);
    const ToolCommand command = zkmbprintCommand(address);
    ToolResult map = tools.run(command);
    if (mapPrinting)
        mapPrinting(false);
    if (map.exitCode != 0) {
        readFailure = failureText(false, command, map.exitCode);
        pagesShown = false;
        return false;
    }
    readFailure.clear();
    applyModbusMap(map.lines, records);
    return true;
}

void TagDatabase::read(ToolRunner& tools, TagReader& reader, const std::string& address, uint32_t now)
{
    if (!pagesShown)
        return;
    const ToolCommand command = pointenumCommand(address);
    ToolResult listing = tools.run(command);
    // The first listing makes the table (a failed one hides the pages); a later one
    // that fails or lists nothing leaves the table as it is.
    const bool first = records.empty();
    if (listing.exitCode != 0) {
        readFailure = failureText(true, command, listing.exitCode);
        if (first)
            pagesShown = false;
        return;
    }
    if (!first && listing.lines.empty())
        return;
    std::vector<TagTableRecord> listed = parseTagListing(listing.lines, now);
    readUnlistedValues(reader, listed);
    const bool sameTags = listed.size() == records.size() &&
                          std::equal(listed.begin(), listed.end(), records.begin(),
                                     [](const TagTableRecord& a, const TagTableRecord& b) { return a.name == b.name; });
    if (first || !sameTags) {
        build(tools, address, std::move(listed));
        return;
    }
    readFailure.clear();
    for (size_t k = 0; k < records.size(); ++k) {
        if (listed[k].valueKnown) {
            records[k].value = listed[k].value;
            records[k].valueKnown = true;
        }
        records[k].lastReadTime = listed[k].lastReadTime;
        records[k].lastWriteTime = listed[k].lastWriteTime;
        records[k].age = listed[k].age;
    }
}

void TagDatabase::reset()
{
    records.clear();
    inspect.clear();
    readFailure.clear();
    databaseDirty = true;
    inspectDirty = true;
}

void TagDatabase::addToInspect(const std::string& name)
{
    for (size_t i = 0; i < records.size() && inspect.size() < maxInspectEntries; ++i)
        if (records[i].name == name)
            inspect.push_back(i);
    inspectDirty = true;
}

void TagDatabase::clearInspect()
{
    inspect.clear();
    inspectDirty = true;
}

std::vector<size_t> TagDatabase::layOut(const RecordFilter& filter)
{
    std::vector<size_t> rows;
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].gridRow = -1;
        if (recordListed(records[i], filter)) {
            records[i].gridRow = static_cast<int32_t>(rows.size());
            rows.push_back(i);
        }
    }
    return rows;
}
