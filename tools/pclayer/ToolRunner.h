#pragma once
// Running an outside program: always from an argument vector, never through a
// shell, so that no argument can change what runs. Tests replace the runner.

#include <functional>
#include <string>
#include <vector>

/// One run of an outside program.
struct ToolCommand {
    enum class Output {
        Discard,  // standard output thrown away
        Capture,  // standard output returned as lines
        ToFile,   // standard output written to outputFile (created or truncated)
    };
    std::string program;            // a bare name is looked up in the search path
    std::vector<std::string> args;  // each one argument, never parsed by a shell
    std::string workingDirectory;   // empty: the process's
    Output output = Output::Discard;
    std::string outputFile;         // with Output::ToFile; relative to workingDirectory
    /// Standard error returned as errorLines (what a program that failed said);
    /// otherwise it stays the program's own.
    bool captureErrors = false;
    /// false: the program is started and left to run on its own (a program with
    /// windows of its own); its output is thrown away and the result is 0 once
    /// it has started.
    bool wait = true;
};

struct ToolResult {
    int exitCode = -1;                    // -1 when the program could not be started
    std::vector<std::string> lines;       // with Output::Capture
    std::vector<std::string> errorLines;  // with captureErrors
};

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    /// Runs the command to its end (or only starts it, when it does not wait).
    virtual ToolResult run(const ToolCommand& command) = 0;
};

/// The runner of this platform: fork and exec with the argument vector, waits for
/// the program; standard error stays the program's own unless it is captured.
class ProcessToolRunner : public ToolRunner {
public:
    ToolResult run(const ToolCommand& command) override;
    /// Called about every 50 ms while a program runs (a window program keeps its
    /// windows painted and its progress dialog pulsing with it).
    std::function<void()> whileWaiting;
};
