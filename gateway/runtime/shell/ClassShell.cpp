#include "ClassShell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ClassArgs.h"
#include "ClassThread.h"
#include "CommandRunner.h"
#include "DevicePaths.h"
#include "ResultCodes.h"
#include "TimeLib.h"

std::string Shell::appName;

namespace {

constexpr uint32_t kCommandPauseMs = 100;

// The word names a regular file of the device directory that can be read. Only
// plain relative names count: a word must not reach outside the directory.
bool isDeviceScript(const std::string& word)
{
    if (!DevicePaths::isSafeRelativeName(word))
        return false;
    int fd = open((getKV3Dir() + word).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

// The pause of "sleep": an unsigned number in automatic base (0x.. hexadecimal,
// 0.. octal); anything that is not a number pauses not at all.
uint32_t sleepMs(const std::string& text)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 0);
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

bool holdsScriptName(const std::string& line)
{
    return line.find(".sh") != std::string::npos || line.find(".bat") != std::string::npos;
}

}  // namespace

Shell::Shell(int input, int output, std::string prompt, Thread* owner)
    : Readline(input, output, defaultBound), prompt_(std::move(prompt)), owner_(owner)
{
}

Shell::~Shell() = default;

int Shell::ownerDescriptor() const
{
    int fd = owner_ ? owner_->getStdIo() : -1;
    return fd < 0 ? -1 : dup(fd);
}

int Shell::enter()
{
    int result = 0;
    putString("\r\n");
    auto peerGone = [this] { return endOnLostOutput_ && outputLost(); };
    for (;;) {
        putString(prompt_);
        if (peerGone())
            return result;
        if (getLine(currentLine_, false) == -1) {
            putString("\r\n");
            return result;
        }
        trim(currentLine_);
        if (currentLine_.empty()) {
            putString("\r\n");
            continue;
        }
        Args args(currentLine_);
        std::string word = args.getArgv(0);
        if (word == "quit" || word == "exit") {
            putString("\r\n");
            return result;
        }
        putString("\r\n");
        if (echo_)
            putString(currentLine_ + "\r\n");
        if (peerGone())
            return result;
        if (runBuiltIn(word, args.getArgv(1)))
            continue;

        if (holdsScriptName(currentLine_)) {
            result = exec("rshell " + currentLine_, ownerDescriptor());
        } else {
            result = exec(currentLine_, ownerDescriptor());
            TimeLib::sleepMS(kCommandPauseMs);
        }
        if (result == 0 || result == result::stopped)
            continue;
        char error[32];
        std::snprintf(error, sizeof error, "Error: #%03d\r\n", result);
        putString(error);
        if (exitOnError_) {
            putString("\r\n");
            return result;
        }
        result = 0;
    }
}

// True when word is a built-in command (and it has been done).
bool Shell::runBuiltIn(const std::string& word, const std::string& argument)
{
    if (!word.empty() && (word[0] == ';' || word[0] == '*'))
        return true;
    if (word == "-e") {
        echo_ = true;
    } else if (word == "-ne") {
        echo_ = false;
    } else if (word == "-x") {
        exitOnError_ = true;
    } else if (word == "-nx") {
        exitOnError_ = false;
    } else if (word == "hist") {
        hist();
    } else if (word == "reboot") {
        CommandRunner::run("sync");
        CommandRunner::run("reboot");
    } else if (word == "sleep") {
        TimeLib::sleepMS(sleepMs(argument));
    } else {
        return false;
    }
    return true;
}

int Shell::exec(const std::string& commandLine, int fd)
{
    Args args(commandLine);
    std::string word = args.getArgv(0);
    std::string line;
    if (Thread::findFunctionTableEntry(word)) {
        line = commandLine;
    } else if (isDeviceScript(word)) {
        line = "kesl " + commandLine;
    } else {
        if (fd > 0)
            close(fd);
        return result::notFound;
    }

    // A record that was not created is released inside start, which closes fd.
    Thread::Start start = Thread::start(line, false, fd, 0);
    if (!start.created)
        return result::notStarted;
    if (start.detached)
        return 0;
    void* value = nullptr;
    start.thread->wait(&value);
    int result = value ? *static_cast<int*>(value) : start.thread->getExitValue();
    delete start.thread;
    return result;
}
