// Devices (descriptors of the operating system) and files (C library streams).
// Paths are used as the script gives them: opening what it names is their job.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "AppKesl.h"
#include "KeslBuiltins.h"
#include "KeslInterpreter.h"
#include "KeslOperators.h"
#include "KeslText.h"

namespace kesl {

namespace {

// ---- devices ----

void report(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void kesl_PATH_OPEN(Glob& g)
{
    const std::string path = refString(g, popInt(g));
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report("Cannot open " + path + " : Error " + std::to_string(errno) + "\n");
        pushInteger(g, -1);
        return;
    }
    g.res.descriptors.insert(fd);
    pushInteger(g, fd);
}

// Only a descriptor this run opened is closed: any other number may be a socket
// or a port of another app.
void kesl_PATH_CLOSE(Glob& g)
{
    const int fd = popInt(g);
    int error = EBADF;
    if (g.res.descriptors.erase(fd) == 1) {
        if (::close(fd) == 0) {
            pushInteger(g, 0);
            return;
        }
        error = errno;
    }
    report("Cannot close " + std::to_string(fd) + " : Error " + std::to_string(error) + "\n");
    pushInteger(g, -1);
}

void kesl_PATH_FLUSH(Glob& g, int queue)
{
    const int fd = popInt(g);
    pushInteger(g, g.res.descriptors.count(fd) ? tcflush(fd, queue) : -1);
}

// Codes whose work the gateway does not do: their operands are taken, 1 is given.
void popAndGiveOne(Glob& g, int operands)
{
    for (int k = 0; k < operands; ++k)
        popObject(g);
    pushInteger(g, 1);
}

void kesl_PATH_WRITE(Glob& g)
{
    popAndGiveOne(g, 4);
}

void kesl_PATH_READ(Glob& g)
{
    popAndGiveOne(g, 4);
}

// ---- files ----

// "r", "w" or "a", then at most one "+" and one "b" in either order.
bool streamMode(std::string_view mode)
{
    if (mode.empty() || mode.size() > 3 || std::strchr("rwa", mode[0]) == nullptr)
        return false;
    bool plus = false, binary = false;
    for (char c : mode.substr(1)) {
        bool& seen = c == '+' ? plus : binary;
        if ((c != '+' && c != 'b') || seen)
            return false;
        seen = true;
    }
    return true;
}

std::unique_ptr<FILE, FileCloser>* fileRow(Glob& g, int32_t handle)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    if (h == 0)
        return nullptr;
    auto* row = g.res.files.find(h);
    if (!row)
        handleError(g, h);
    return row;
}

void kesl_FOPEN(Glob& g)
{
    const std::string mode = refString(g, popInt(g));
    const std::string path = refString(g, popInt(g));
    uint32_t handle = 0;
    if (streamMode(mode)) {
        // "e": the stream's descriptor is not handed to the commands the gateway runs.
        std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), (mode + "e").c_str()));
        if (file)
            handle = g.res.files.add(std::move(file));
    }
    pushInteger(g, static_cast<int32_t>(handle));
}

void kesl_FCLOSE(Glob& g)
{
    const int32_t handle = popInt(g);
    auto* row = fileRow(g, handle);
    if (!row) {
        pushInteger(g, -1);
        return;
    }
    const int rc = std::fclose(row->release());
    g.res.files.remove(static_cast<uint32_t>(handle));
    pushInteger(g, rc == 0 ? 0 : -1);
}

// The text is written as a format without values: "%%" gives "%", every other "%"
// stands as written. It never reaches the C library as a format.
void kesl_FPRINTF(Glob& g)
{
    const KESL_EXPOBJ textOperand = popObject(g);
    auto* row = fileRow(g, popInt(g));
    KeslValue reference;
    GetValue(g, textOperand, reference);
    size_t length;
    const char* text = refString(g, asInt(reference), &length);
    if (row) {
        const std::string out = formatValue({text, length}, nullptr);
        std::fwrite(out.data(), 1, out.size(), row->get());
    }
    pushObject(g, textOperand);
}

}  // namespace

bool fileBuiltin(Glob& g, uint32_t code)
{
    switch (code) {
    case PATH_OPEN:
        kesl_PATH_OPEN(g);
        break;
    case PATH_CLOSE:
        kesl_PATH_CLOSE(g);
        break;
    case PATH_FLUSHOUT:
        kesl_PATH_FLUSH(g, TCOFLUSH);
        break;
    case PATH_FLUSHIN:
        kesl_PATH_FLUSH(g, TCIFLUSH);
        break;
    case PATH_WRITE:
        kesl_PATH_WRITE(g);
        break;
    case PATH_READ:
        kesl_PATH_READ(g);
        break;
    case 219:
    case 222:
    case 223:
    case 224:
    case 225:
        popAndGiveOne(g, 2);
        break;
    case 226:
    case 227:
        popAndGiveOne(g, 1);
        break;
    case FOPEN:
        kesl_FOPEN(g);
        break;
    case FCLOSE:
        kesl_FCLOSE(g);
        break;
    case FPRINTF:
        kesl_FPRINTF(g);
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace kesl
