// recexport's reading of the gateway's database listing: any bytes give a database
// JSON that the map editor reads whole, and no text of it becomes a replacement
// character that the bytes did not hold (a byte that is not UTF-8 is read as
// Latin-1).

#include <cstddef>
#include <cstdint>
#include <string>

#include "Database.h"
#include "RecExport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string json = recexport::databaseJson(recexport::parseDump(bytes));
    regmapper::Database db;
    if (!regmapper::readDatabaseJson(json, db).empty())
        __builtin_trap();
    // A byte-order mark of UTF-16 or UTF-32 reads the bytes in that form, where an odd
    // byte at the end is one.
    const bool wide = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
                      bytes.starts_with(std::string("\x00\x00\xFE\xFF", 4));
    if (!wide && bytes.find("\xEF\xBF\xBD") == std::string::npos && json.find("\xEF\xBF\xBD") != std::string::npos)
        __builtin_trap();
    return 0;
}
