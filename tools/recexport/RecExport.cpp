#include "RecExport.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "TextFile.h"

namespace recexport {

namespace {

constexpr size_t kLabelWidth = 20;

// "Label.......: value" with the label padded to 20; false for any other line.
bool labelled(const std::string& line, std::string& label, std::string& value)
{
    if (line.size() < kLabelWidth + 2 || line[kLabelWidth] != ':' || line[kLabelWidth + 1] != ' ')
        return false;
    label = line.substr(0, kLabelWidth);
    while (!label.empty() && label.back() == '.')
        label.pop_back();
    value = line.substr(kLabelWidth + 2);
    return true;
}

long long number(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 0);
}

std::string typeName(const std::string& type)
{
    if (type == "NUM")
        return "Numeric";
    if (type == "STR")
        return "String";
    return "Integer";
}

std::string prefixOf(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

std::string groupFlag(int bit)
{
    if (bit == 18)
        return "HART";
    if (bit == 19)
        return "CMD";
    return "G" + std::to_string(bit);
}

}  // namespace

std::vector<DumpTag> parseDump(const std::string& text)
{
    std::vector<DumpTag> tags;
    std::string label;
    std::string value;
    // Read as the PC programs read every text file (the map editor its map file):
    // UTF-8 when the bytes are UTF-8, else Latin-1, so no byte is lost.
    for (const std::string& line : textfile::decodeLines(text)) {
        if (!labelled(line, label, value))
            continue;
        if (label == "Name") {
            tags.emplace_back();
            tags.back().name = value;
            continue;
        }
        if (tags.empty())
            continue;
        DumpTag& tag = tags.back();
        if (label == "Description")
            tag.description = value;
        else if (label == "Type")
            tag.type = value;
        else if (label == "Size")
            tag.size = number(value);
        else if (label == "Elements")
            tag.elements = number(value);
        else if (label == "Attributes")
            tag.attributes = static_cast<uint32_t>(number(value));
        else if (label == "Groups")
            tag.groups = static_cast<uint32_t>(number(value));
    }
    return tags;
}

std::string databaseJson(const std::vector<DumpTag>& tags)
{
    using Json = nlohmann::ordered_json;
    Json root = Json::object();

    uint32_t used = 0;
    for (const DumpTag& tag : tags)
        used |= tag.groups;
    Json groups = Json::array();
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t mask = uint32_t{1} << bit;
        if ((used & mask) == 0)
            continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", mask);
        groups.push_back({{"mask", hex}, {"flag", groupFlag(bit)}, {"type", "bit"},
                          {"desc", "Group bit " + std::to_string(bit)}});
    }
    root["database_groups"] = groups;

    Json children = Json::array();
    std::vector<std::string> prefixes;
    for (const DumpTag& tag : tags) {
        const std::string prefix = prefixOf(tag.name);
        if (prefix.empty())
            continue;
        bool seen = false;
        for (const std::string& p : prefixes)
            seen = seen || p == prefix;
        if (seen)
            continue;
        prefixes.push_back(prefix);
        children.push_back({{"lable", prefix}, {"dbprefix", prefix + ":"}});
    }
    root["structure"] = Json::array({Json{{"lable", "Database"}, {"dbprefix", ""}, {"structure", children}}});

    Json items = Json::array();
    for (const DumpTag& tag : tags)
        items.push_back({{"Name", tag.name},
                         {"Description", tag.description},
                         {"Type", typeName(tag.type)},
                         {"Size", tag.size},
                         {"Elements", tag.elements},
                         {"Attributes", tag.attributes},
                         {"Groups", tag.groups}});
    root["database"] = items;
    // The texts are UTF-8 as parseDump reads them; one that is not, from another
    // caller, is replaced rather than refused.
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

int run(const std::vector<std::string>& args, std::ostream& err)
{
    if (args.size() != 2) {
        err << "usage: recexport <dump file> <json file>\n";
        return 1;
    }
    std::string text, reason;
    if (!textfile::readFile(args[0], text, reason)) {
        err << "recexport: cannot read " << args[0] << " (" << reason << ")\n";
        return 1;
    }
    std::string error;
    if (!textfile::writeFile(args[1], databaseJson(parseDump(text)), error, reason)) {
        err << "recexport: cannot write " << args[1] << " (" << reason << ")\n";
        return 1;
    }
    return 0;
}

}  // namespace recexport
