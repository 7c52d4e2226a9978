#pragma once
// The gateway's tag database as regmapper reads it from the database JSON: the
// items (an item's index is the DbIndex of the registers linked to it), the groups
// that filter the database grid, and the source tree whose nodes select a tag-name
// prefix.
//
//   { "database_groups": [ { "mask": "<hex>", "flag": .., "type": .., "desc": .. } ],
//     "structure": [ { "lable": .., "dbprefix": .., "structure": [ ..children.. ] } ],
//     "database": [ { "Name": .., "Description": .., "Type": "Integer"|"Numeric"|"String",
//                     "Size": n, "Elements": n, "Attributes": n, "Groups": n } ] }
//
// Elements whose mask or Groups is 0x200000 are not kept, nor items without a name
// that a map line can hold (isMapTagname); descriptions are kept as registers hold
// them (registerDescription). Every item left out or changed so is noted for the
// user with the reason the register editor gives. Loading stops at the first failure
// with the message the user is shown; what was read before stays.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace regmapper {

inline constexpr int kMaxDatabaseItems = 65536;
inline constexpr size_t kMaxGroups = 32;
inline constexpr uint32_t kHiddenGroup = 0x200000;

enum ItemType : uint8_t { ITEM_INTEGER = 0, ITEM_NUMERIC = 1, ITEM_STRING = 2 };

struct DatabaseItem {
    std::string Name;
    std::string Description;
    uint8_t Type = ITEM_INTEGER;
    uint8_t Size = 0;
    uint32_t Elements = 0;
    uint32_t Attributes = 0;
    uint32_t Groups = 0;
};

struct DatabaseGroup {
    std::string flag;
    std::string type;
    std::string desc;
    uint32_t mask = 0;
};

struct SourceTreeNode {
    std::string label;
    std::string prefix;  ///< the tag-name prefix the node selects
    std::vector<SourceTreeNode> children;
};

struct Database {
    std::vector<DatabaseItem> items;
    std::vector<DatabaseGroup> groups;
    bool hasTree = false;
    SourceTreeNode tree;
    /// The tree is complete and expanded, the grid filled (the load ran to its end).
    bool complete = false;
    /// A line for each item the reading left out or changed, in item order.
    std::vector<std::string> readNotes;

    /// The index of the first item of that name (case-sensitive), or -1.
    int find(const std::string& name) const;
};

/// Reads the database JSON text (its lines already joined) into db. Returns the
/// message of the failure ("Bad JSON format\n", "[structure] key missing from JSON
/// file\n", ...) or an empty text.
std::string readDatabaseJson(const std::string& text, Database& db);
/// What the user is told of the readNotes (at most kMaxNotesShown of them); empty
/// when there are none.
std::string readNotesMessage(const Database& db);
inline constexpr size_t kMaxNotesShown = 20;

/// Opens the file (byte-order mark detected, else UTF-8, else Latin-1), joins its
/// lines without breaks and reads it; "Input file not found\n" when it does not open.
std::string loadDatabase(const std::string& path, Database& db);

/// "*" any run of characters, "?" one character; the whole text must match.
bool wildcardMatch(const std::string& pattern, const std::string& text);

/// The items the database grid shows, in index order: Name begins with treePrefix,
/// the upper-cased Name or Description matches "*" + filterText + "*" upper-cased,
/// and Groups shares a bit with every checked group's mask.
std::vector<int> filterItems(const Database& db, const std::string& treePrefix, const std::string& filterText,
                             const std::vector<bool>& checkedGroups);

/// "Integer", "Float", "String" or "Unknown".
const char* itemTypeText(int type);

/// One row of the database grid: "Name", "Type", "Size", "Flags", "Description" and
/// the hidden "DbIndex"; the colours of the type and flags texts as red, green, blue.
struct DatabaseRow {
    std::string name;
    std::string type;
    std::array<uint8_t, 3> typeColour{};
    std::string size;
    std::string flags;
    std::array<uint8_t, 3> flagsColour{255, 217, 0};
    std::string description;
    std::string dbIndex;
};
DatabaseRow databaseRow(const Database& db, int index);
/// The flags of the groups whose mask shares a bit with groups, joined by "-".
std::string groupFlags(const Database& db, uint32_t groups);

}  // namespace regmapper
