#pragma once
// recexport: turns the gateway's database listing (inifile -db, "db -p") into the
// database JSON that the map editor reads.
//
//   recexport <dump file> <json file>
//
// The listing is a labelled block per tag ("Name................: L0D0:PV", a label
// padded with dots to 20 characters, ": ", the value); the JSON holds
//   - "database": one element per tag in listing order with "Name", "Description",
//     "Type" ("Integer", "Numeric", "String"), "Size", "Elements", "Attributes",
//     "Groups";
//   - "structure": a root node "Database" (prefix empty) with one child per tag-name
//     prefix (the text before the first ":"), in order of first appearance;
//   - "database_groups": one group per group bit the tags use, "mask" in
//     hexadecimal, "flag" HART (0x40000), CMD (0x80000) or G<bit number>.
// The JSON file is written as every PC program writes a file (textfile::writeFile): a
// file in its place is replaced whole, a pipe or a device written as it stands.
// Exit codes: 0 written; 1 usage, a dump that cannot be read ("recexport: cannot
// read <file> (<the system's reason>)"), or a JSON file that cannot be written
// ("recexport: cannot write <file> (<the system's reason>)").

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace recexport {

struct DumpTag {
    std::string name;
    std::string description;
    std::string type;  ///< "INT", "NUM", "STR"
    long long size = 0;
    long long elements = 0;
    uint32_t attributes = 0;
    uint32_t groups = 0;
};

/// The tags of a listing (the dump file's bytes), in order; texts are UTF-8, read
/// as the PC programs read text files (a byte-order mark, else UTF-8 when the bytes
/// are UTF-8, else Latin-1).
std::vector<DumpTag> parseDump(const std::string& text);
/// The database JSON of the tags.
std::string databaseJson(const std::vector<DumpTag>& tags);
/// One run: args without the program name.
int run(const std::vector<std::string>& args, std::ostream& err);

}  // namespace recexport
