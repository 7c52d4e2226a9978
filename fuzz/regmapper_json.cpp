// The map editor's JSON layer and database reading: any text gives a message or a
// database, never an exception or a crash, and the grid's filters run over it. Every
// item's name and description goes into a map line whole: no control character, no
// "," or "." in a name, no "{" in a description. What was left out or changed is
// told in lines that hold no control character.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Database.h"
#include "Json.h"
#include "RegisterSpace.h"

using namespace regmapper;

namespace {

// Walks every value as the editor reads values: members, elements, texts, integers.
void walk(const json::Value& value, int depth)
{
    if (depth > 64)
        return;
    (void)value.text();
    (void)value.integer();
    (void)value.hasMember("structure");
    for (size_t i = 0; i < value.size() && i < 64; ++i)
        walk(value.element(i), depth + 1);
    walk(value.member("lable"), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    json::Document doc;
    if (doc.parse(text) == 0)
        walk(doc.root(), 0);

    Database db;
    const std::string message = readDatabaseJson(text, db);
    if (message.empty() && !db.complete)
        __builtin_trap();
    for (const DatabaseItem& item : db.items)
        if (!isMapTagname(item.Name) || registerDescription(item.Description) != item.Description)
            __builtin_trap();
    // The first line of the input doubles as the filter text.
    const std::string told = readNotesMessage(db);
    if (told.empty() != db.readNotes.empty())
        __builtin_trap();
    for (const char c : told)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
            __builtin_trap();
    const std::string filter = text.substr(0, text.find('\n')).substr(0, 64);
    const std::vector<bool> checked(db.groups.size(), true);
    for (int i : filterItems(db, "", filter, checked))
        (void)groupFlags(db, db.items[static_cast<size_t>(i)].Groups);
    return 0;
}
