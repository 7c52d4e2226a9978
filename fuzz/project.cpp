// gatewaysetup's project files (".prj"): the input is a project file's bytes. They
// are decoded as gatewaysetup reads them (byte-order marks, UTF-8 or Latin-1, any
// line ends), judged a project or not as Load from Disk judges them, and applied
// to a new project; the project is then written out again,
// read back (which must give the same lines), listed as the windows list it, and
// the configuration files it generates are built.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigGenerator.h"
#include "DeviceTypeTable.h"
#include "ProjectEditing.h"
#include "ProjectFile.h"
#include "ProjectRecord.h"
#include "TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static const DeviceTypeTable table = [] {
        DeviceTypeTable t;
        t.parse({"DEV_TYPE GENERIC dev.ini sys1.ini sys2.ini sys3.ini devmap.ini",
                 "DEV_TYPE KV3E kv3e.ini sys1.ini sys2.ini sys3.ini kv3emap.ini"});
        return t;
    }();
    const std::vector<std::string> lines =
        textfile::decodeLines(std::string_view(reinterpret_cast<const char*>(data), size));
    // As gatewaysetup opens a project file; one it would refuse is read here too.
    (void)std::any_of(lines.begin(), lines.end(), isProjectLine);
    ProjectRecord record;
    SetProjectDefaults(record);
    record.automaticMap = 1;
    parseProjectLines(record, lines);
    const std::vector<std::string> written = projectFileLines(record);
    ProjectRecord again;
    SetProjectDefaults(again);
    again.automaticMap = 1;
    parseProjectLines(again, textfile::decodeLines(textfile::encodeLines(written)));
    if (projectFileLines(again) != written)
        std::abort();
    // What the writer writes is always taken for a project.
    if (!std::any_of(written.begin(), written.end(), isProjectLine))
        std::abort();
    deviceListLines(record);
    for (int device = 0; device < 16; ++device) {
        commandListLines(record, device);
        deviceAddressText(record, device);
    }
    proposedPollAddress(record);
    if (!refusedConfigurationText(record)) {
        ctIniLines(record, table);
        dbsaveLines(record);
    }
    return 0;
}
