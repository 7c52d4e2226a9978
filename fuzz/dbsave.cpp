// Preset records, the lines of dbsave.txt: the input is a preset file, restored
// into the fuzz tags (NVR tags included or not, by the input's length), then the
// tags are saved and the saved file restored again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppDb.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::makeTags();
    if (size > 65536)
        return 0;
    if (!fuzz::writeDeviceFile("fuzz.txt", std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    (void)app::db::restore("fuzz.txt", size % 2 == 1);  // a refused record is what a fuzz input often is
    std::vector<std::string> notWhole;
    if (app::db::save("fuzzsave.txt", notWhole) != result::ok)
        std::abort();
    (void)app::db::restore("fuzzsave.txt", true);
    return 0;
}
