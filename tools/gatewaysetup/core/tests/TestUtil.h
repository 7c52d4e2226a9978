#pragma once
// Small helpers of the gatewaysetup core tests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RunProgram.h"

/// The text with every "\n" made "\r\n": golden files are written with LF in the
/// test source and compared with the CR LF the program writes.
inline std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

/// The text split at "\n" (a final "\n" ends the last line).
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Sets environment variables and the working directory for one case and puts
// them back however the case ends.
class ScopedEnvironment {
public:
    ScopedEnvironment()
    {
        char buf[4096];
        cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        (void)!chdir(cwd_.c_str());
    }
    void set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::string cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What the remote shell shows for one command, typed after the configuration's
// login, with Debian's telnet client.
inline std::string typedInTheShell(uint16_t rshellPort, const std::string& command)
{
    const char* script = R"(
log_user 0
set timeout 30
proc want {pattern} {
    global expect_out
    expect {
        $pattern {}
        timeout { exit 1 }
        eof { exit 1 }
    }
}
spawn telnet 127.0.0.1 $env(RSHELL_PORT)
want "Username : "
send "engineer\r"
want "Password : "
send "demo\r"
want "rshell: "
send "$env(COMMAND)\r"
want "rshell: "
puts $expect_out(buffer)
flush stdout
send "exit\r"
expect eof
exit 0
)";
    testsupport::ProgramRun run = testsupport::runProgram(
        {"expect", "-c", script}, "", {{"RSHELL_PORT", std::to_string(rshellPort)}, {"COMMAND", command}});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return run.out;
}
