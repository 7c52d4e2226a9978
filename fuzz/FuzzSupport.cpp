#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ClassSyslog.h"
#include "CommandRunner.h"
#include "InitLib.h"

namespace fuzz {

namespace {

// The device directory, for its removal when the process ends. Kept where no
// destructor reaches it: the string setUp returns goes before the removal runs.
char scratchDir[PATH_MAX];

void removeScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(scratchDir, ec);
}

}  // namespace

const std::string& setUp()
{
    static const std::string dir = [] {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/kv3fuzz.XXXXXX";
        if (pattern.size() >= sizeof scratchDir || !mkdtemp(pattern.data()))
            std::abort();
        std::memcpy(scratchDir, pattern.c_str(), pattern.size() + 1);
        // libFuzzer ends a run that is done (-runs=, -max_total_time=, the inputs
        // given) with exit(), which runs this; a crash leaves the directory as it was.
        if (std::atexit(removeScratchDir) != 0)
            std::abort();
        std::string path = pattern + "/";
        setenv("KV3_DIR", path.c_str(), 1);
        setenv("KV3_ROOT", path.c_str(), 1);
        LogLib::setSink([](const char*, int, int, int, const std::string&) {});
        CommandRunner::replace([](const std::string&) { return -1; });
        if (!InitLib::initMutex)
            InitLib::init();
        return path;
    }();
    return dir;
}

void makeTags()
{
    static const bool made = [] {
        setUp();
        // Tags live as long as the process: the index keeps them.
        new IntVal("FZ:INT", "integers", std::vector<int>{1, -2, 300000, 0});
        new NumVal("FZ:NUM", "numbers", std::vector<double>{1.5, -2.25, 1e30, 0.0});
        // A text tag's size is its longest initial value: NUL fill makes it 16.
        const auto text = [](std::string t, size_t size) { return t.append(size - t.size(), '\0'); };
        new StrVal("FZ:STR", "texts", std::vector<std::string>{text("first", 16), text("second", 16)});
        new IntVal("FZ:RO", "read-only", 7, Dbase::RO);
        new IntVal("FZ:BAK", "backed up", std::vector<int>{5, 6}, Dbase::BACKUP);
        new StrVal("FZ:BAKS", "backed-up text", text("kept", 8), Dbase::BACKUP);
        new NumVal("FZ:NVR", "non-volatile", 2.5, Dbase::NVR);
        return true;
    }();
    (void)made;
}

std::vector<std::string_view> split(std::string_view input, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t at = input.find(separator);
        if (at == std::string_view::npos) {
            pieces.push_back(input);
            return pieces;
        }
        pieces.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
}

bool writeDeviceFile(const std::string& name, std::string_view text)
{
    std::ofstream out(setUp() + name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

int nullDescriptor()
{
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

}  // namespace fuzz
