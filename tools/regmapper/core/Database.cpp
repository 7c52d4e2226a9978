#include "Database.h"

#include <cctype>
#include <cstdlib>

#include "Json.h"
#include "RegisterSpace.h"
#include "TextFile.h"

namespace regmapper {

namespace {

// The source tree is bounded so that a hostile file cannot exhaust the stack.
constexpr int kMaxTreeDepth = 256;

uint32_t hexNumber(const std::string& text)
{
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

void buildSourceTree(const json::Value& nodes, SourceTreeNode& parent, int depth)
{
    if (depth > kMaxTreeDepth)
        return;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const json::Value node = nodes.element(i);
        SourceTreeNode child;
        child.label = node.member("lable").text();
        child.prefix = node.member("dbprefix").text();
        if (node.hasMember("structure"))
            buildSourceTree(node.member("structure"), child, depth + 1);
        parent.children.push_back(std::move(child));
    }
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int Database::find(const std::string& name) const
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

std::string readDatabaseJson(const std::string& text, Database& db)
{
    json::Document doc;
    if (doc.parse(text) != 0)
        return "Bad JSON format\n";
    const json::Value root = doc.root();

    db.groups.clear();
    if (root.hasMember("database_groups")) {
        const json::Value groups = root.member("database_groups");
        for (size_t i = 0; i < groups.size() && db.groups.size() < kMaxGroups; ++i) {
            const json::Value g = groups.element(i);
            const uint32_t mask = hexNumber(g.member("mask").text());
            if (mask == kHiddenGroup)
                continue;
            db.groups.push_back({g.member("flag").text(), g.member("type").text(), g.member("desc").text(), mask});
        }
    }

    if (!root.hasMember("structure"))
        return "[structure] key missing from JSON file\n";
    const json::Value top = root.member("structure").element(0);
    if (!top.hasMember("lable"))
        return "[lable] key missing from JSON file\n";
    db.hasTree = true;
    db.tree = SourceTreeNode{top.member("lable").text(), top.member("dbprefix").text(), {}};
    buildSourceTree(top.member("structure"), db.tree, 1);

    if (!root.hasMember("database"))
        return "[database] key missing from JSON file\n";
    db.items.clear();
    db.readNotes.clear();
    const json::Value items = root.member("database");
    size_t i = 0;
    for (; i < items.size() && db.items.size() < static_cast<size_t>(kMaxDatabaseItems); ++i) {
        const json::Value e = items.element(i);
        const auto groups = static_cast<uint32_t>(e.member("Groups").integer());
        if (groups == kHiddenGroup)
            continue;
        // An item whose name a map line cannot hold whole (an absent or empty one
        // among them) is no tag the map can use; nor is the gateway's lookup able to
        // find a tag whose name holds a ".": it reads a "." as the start of an
        // element number.
        DatabaseItem item;
        item.Name = e.member("Name").text();
        const std::string number = "Item " + std::to_string(i + 1);
        if (item.Name.empty()) {
            db.readNotes.push_back(number + " is left out: it has no name");
            continue;
        }
        if (!isMapTagname(item.Name)) {
            db.readNotes.push_back(number + " " + quotedText(item.Name) + " is left out: " + tagnameFault(item.Name));
            continue;
        }
        const std::string description = e.member("Description").text();
        item.Description = registerDescription(description);
        if (item.Description != description)
            db.readNotes.push_back(number + " " + quotedText(item.Name) + " has the description " +
                                   quotedText(item.Description) + ": " + descriptionFault(description));
        const std::string type = e.member("Type").text();
        item.Type = type == "Numeric" ? ITEM_NUMERIC : type == "String" ? ITEM_STRING : ITEM_INTEGER;
        item.Size = static_cast<uint8_t>(e.member("Size").integer() & 0xFF);
        item.Elements = static_cast<uint32_t>(e.member("Elements").integer());
        item.Attributes = static_cast<uint32_t>(e.member("Attributes").integer());
        item.Groups = groups;
        db.items.push_back(std::move(item));
    }
    if (i < items.size())
        db.readNotes.push_back("Items " + std::to_string(i + 1) + " to " + std::to_string(items.size()) +
                               " are left out: the editor holds " + std::to_string(kMaxDatabaseItems) + " items");
    db.complete = true;
    return {};
}

std::string readNotesMessage(const Database& db)
{
    if (db.readNotes.empty())
        return {};
    std::string text = "The database JSON holds what a map line cannot hold as it is:\n";
    for (size_t i = 0; i < db.readNotes.size() && i < kMaxNotesShown; ++i)
        text += db.readNotes[i] + "\n";
    if (db.readNotes.size() > kMaxNotesShown)
        text += "and " + std::to_string(db.readNotes.size() - kMaxNotesShown) + " more\n";
    return text;
}

std::string loadDatabase(const std::string& path, Database& db)
{
    std::vector<std::string> lines;
    if (path.empty() || !textfile::readLines(path, lines))
        return "Input file not found\n";
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return readDatabaseJson(text, db);
}

bool wildcardMatch(const std::string& pattern, const std::string& text)
{
    // Greedy matching with one back-tracking point: linear in practice, never
    // exponential.
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<int> filterItems(const Database& db, const std::string& treePrefix, const std::string& filterText,
                             const std::vector<bool>& checkedGroups)
{
    const std::string pattern = upper("*" + filterText + "*");
    std::vector<int> shown;
    for (size_t i = 0; i < db.items.size(); ++i) {
        const DatabaseItem& item = db.items[i];
        if (item.Name.compare(0, treePrefix.size(), treePrefix) != 0)
            continue;
        if (!wildcardMatch(pattern, upper(item.Name)) && !wildcardMatch(pattern, upper(item.Description)))
            continue;
        bool inGroups = true;
        for (size_t g = 0; g < db.groups.size() && g < checkedGroups.size(); ++g)
            if (checkedGroups[g] && (item.Groups & db.groups[g].mask) == 0)
                inGroups = false;
        if (inGroups)
            shown.push_back(static_cast<int>(i));
    }
    return shown;
}

const char* itemTypeText(int type)
{
    switch (type) {
    case ITEM_INTEGER:
        return "Integer";
    case ITEM_NUMERIC:
        return "Float";
    case ITEM_STRING:
        return "String";
    default:
        return "Unknown";
    }
}

DatabaseRow databaseRow(const Database& db, int index)
{
    const DatabaseItem& item = db.items.at(static_cast<size_t>(index));
    DatabaseRow row;
    row.name = item.Name;
    row.type = itemTypeText(item.Type);
    switch (item.Type) {
    case ITEM_INTEGER:
        row.typeColour = {128, 128, 0};
        break;
    case ITEM_NUMERIC:
        row.typeColour = {68, 128, 128};
        break;
    case ITEM_STRING:
        row.typeColour = {0, 128, 0};
        break;
    default:
        row.typeColour = {255, 255, 255};
        break;
    }
    row.size = std::to_string(item.Size);
    row.flags = groupFlags(db, item.Groups);
    row.description = item.Description;
    row.dbIndex = std::to_string(index);
    return row;
}

std::string groupFlags(const Database& db, uint32_t groups)
{
    std::string flags;
    for (const DatabaseGroup& g : db.groups) {
        if ((groups & g.mask) == 0)
            continue;
        if (!flags.empty())
            flags += "-";
        flags += g.flag;
    }
    return flags;
}

}  // namespace regmapper
