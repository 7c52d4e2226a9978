// ct.cfg, the device-type table of the installed templates: the input is the
// file's bytes, decoded as gatewaysetup reads text files and parsed into rows,
// which are then looked up by every type name they hold.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceTypeTable.h"
#include "TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    DeviceTypeTable table;
    table.parse(textfile::decodeLines(std::string_view(reinterpret_cast<const char*>(data), size)));
    if (table.count() > DeviceTypeTable::maxRows)
        std::abort();
    for (const DeviceTypeRow& row : table.rows()) {
        if (row.typeName.size() > DeviceTypeTable::maxTextBytes)
            std::abort();
        if (table.rowsFor(row.typeName).empty())
            std::abort();
    }
    return 0;
}
