#include "RegisterSpace.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

namespace regmapper {

namespace {

constexpr const char* kSectionNames[kSectionCount] = {"COIL", "INPUT", "STATUS", "HOLDING"};
constexpr const char* kSectionTitles[kSectionCount] = {"Coil", "Input", "Status", "Holding"};
constexpr const char* kTypeTexts[] = {"INT16", "INT32", "FLOAT", "DOUBLE", "STRING"};

}  // namespace

RegisterEntry emptyRegister(uint32_t address)
{
    RegisterEntry entry;
    entry.ObjectStart = address;
    entry.Address = address;
    return entry;
}

const char* sectionName(int section)
{
    return section >= 0 && section < kSectionCount ? kSectionNames[section] : "";
}

const char* sectionTitle(int section)
{
    return section >= 0 && section < kSectionCount ? kSectionTitles[section] : "";
}

int sectionFromName(const std::string& name)
{
    for (int s = 0; s < kSectionCount; ++s)
        if (name == kSectionNames[s])
            return s;
    return -1;
}

uint8_t RegisterTypeFromName(const std::string& text)
{
    for (uint8_t t = INT16; t <= STRING; ++t)
        if (text == kTypeTexts[t])
            return t;
    return INT16;
}

int RegisterCountFor(const std::string& typeText, const std::string& length)
{
    switch (RegisterTypeFromName(typeText)) {
    case INT32:
    case FLOAT:
        return 2;
    case DOUBLE:
        return 4;
    case STRING: {
        // The length's leading decimal number, as the C library reads it.
        size_t i = 0;
        while (i < length.size() && std::isspace(static_cast<unsigned char>(length[i])))
            ++i;
        bool negative = false;
        if (i < length.size() && (length[i] == '+' || length[i] == '-'))
            negative = length[i++] == '-';
        long long value = 0;
        for (; i < length.size() && std::isdigit(static_cast<unsigned char>(length[i])); ++i)
            value = std::min<long long>(value * 10 + (length[i] - '0'), INT_MAX);
        return static_cast<int>(negative ? -value : value);
    }
    default:
        return 1;
    }
}

const char* typeText(int type)
{
    return type >= INT16 && type <= STRING ? kTypeTexts[type] : "UNKOWN";
}

std::string byteOrderCode(const RegisterEntry& entry)
{
    std::string code = "---";
    if (entry.SwapBytes)
        code[0] = 'B';
    if (entry.SwapWords)
        code[1] = 'W';
    if (entry.SwapLongs)
        code[2] = 'L';
    return code;
}

namespace {

// Besides control characters: what ends a tag name in a map line ("," the field,
// "." the tag before its element) and what ends a description ("{" the gateway's
// flags).
constexpr std::string_view kTagnameStops = ",.";
constexpr std::string_view kDescriptionStops = "{";
constexpr const char* kPointHint = " (Write maps element 1)";

// The length of the control character at text[i] (C1 ones are two bytes of UTF-8),
// 0 when there is none.
size_t controlAt(std::string_view text, size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

// The text with every control character and every character of also made a space.
std::string withSpaces(std::string_view text, std::string_view also)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = controlAt(text, i); n > 0) {
            out += ' ';
            i += n;
        } else {
            out += also.find(text[i]) != std::string_view::npos ? ' ' : text[i];
            ++i;
        }
    }
    return out;
}

// Why a field cannot hold text, naming the first character it cannot hold; empty
// when it holds it whole.
std::string faultOf(std::string_view text, std::string_view also, const std::string& field)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (controlAt(text, i) > 0)
            return field + " cannot hold a control character";
        if (also.find(text[i]) != std::string_view::npos)
            return field + " cannot hold \"" + text[i] + "\"" + (text[i] == '.' ? kPointHint : "");
    }
    return {};
}

}  // namespace

std::string registerDescription(std::string_view text)
{
    return withSpaces(text, kDescriptionStops);
}

std::string registerTagname(std::string_view tag)
{
    return withSpaces(tag, kTagnameStops);
}

bool isMapTagname(std::string_view name)
{
    return !name.empty() && registerTagname(name) == name;
}

std::string tagnameFault(std::string_view tag)
{
    return faultOf(tag, kTagnameStops, "A tagname");
}

std::string descriptionFault(std::string_view description)
{
    return faultOf(description, kDescriptionStops, "A description");
}

std::string quotedText(std::string_view text, size_t maxBytes)
{
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        if (i >= maxBytes) {
            out += "...";
            break;
        }
        if (const size_t n = controlAt(text, i); n > 0) {
            const unsigned code = n == 1 ? static_cast<unsigned char>(text[i]) : static_cast<unsigned char>(text[i + 1]);
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
            out += escaped;
            i += n;
            continue;
        }
        // A character is kept whole: its continuation bytes go with it.
        do
            out += text[i++];
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
    }
    return out + "\"";
}

bool readDecimal(const std::string& text, long long& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        v = std::min<long long>(v * 10 + (text[i] - '0'), LLONG_MAX / 20);
    }
    value = negative ? -v : v;
    return true;
}

RegisterSpace::RegisterSpace()
{
    for (auto& section : sections_)
        section.resize(kRegisterCount);
    reset();
}

void RegisterSpace::reset()
{
    for (auto& section : sections_)
        for (int a = 0; a < kRegisterCount; ++a)
            section[static_cast<size_t>(a)] = emptyRegister(static_cast<uint32_t>(a));
}

void RegisterSpace::placeObject(int section, int start, int count, const RegisterEntry& proto)
{
    for (int i = 0; i < count; ++i) {
        const int r = start + i;
        if (r < 0 || r > kLastAddress)
            continue;
        RegisterEntry& entry = at(section, r);
        entry = proto;
        entry.Used = 1;
        entry.ObjectStart = static_cast<uint32_t>(start);
        entry.Address = static_cast<uint32_t>(r);
        entry.RegCount = count;
    }
}

bool RegisterSpace::isFree(int section, int start, int count) const
{
    if (start < 0 || count < 0 || static_cast<long long>(start) + count > kRegisterCount)
        return false;
    for (int i = 0; i < count; ++i)
        if (at(section, start + i).Used)
            return false;
    return true;
}

}  // namespace regmapper
