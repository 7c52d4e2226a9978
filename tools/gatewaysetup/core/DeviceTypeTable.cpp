#include "DeviceTypeTable.h"

#include "TextFile.h"

namespace {

std::vector<std::string> tokens(const std::string& text)
{
    std::vector<std::string> out;
    size_t i = 0;
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < text.size()) {
        while (i < text.size() && sep(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !sep(text[i]))
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

void DeviceTypeTable::parse(const std::vector<std::string>& lines)
{
    static const std::string keyword = "DEV_TYPE ";
    rows_.clear();
    for (const std::string& line : lines) {
        if (rows_.size() == maxRows)
            break;
        if (line.compare(0, keyword.size(), keyword) != 0)
            continue;
        std::vector<std::string> t = tokens(line.substr(keyword.size()));
        if (t.size() != 6)
            continue;
        bool fits = true;
        for (const std::string& token : t)
            fits = fits && token.size() <= maxTextBytes;
        if (!fits)
            continue;
        rows_.push_back({t[0], t[1], t[2], t[3], t[4], t[5]});
    }
}

bool DeviceTypeTable::load(const std::string& path)
{
    std::vector<std::string> lines;
    if (!textfile::readLines(path, lines)) {
        rows_.clear();
        return false;
    }
    parse(lines);
    return true;
}

std::vector<const DeviceTypeRow*> DeviceTypeTable::rowsFor(const std::string& typeName) const
{
    std::vector<const DeviceTypeRow*> out;
    for (const DeviceTypeRow& row : rows_)
        if (row.typeName == typeName)
            out.push_back(&row);
    return out;
}
