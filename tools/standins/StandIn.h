#pragma once
// What the stand-ins for the maker's gateway tools share. They act on gateway
// programs that run on this machine, each named by a "host" of a host table:
//
//   $KV3_HOSTS/<host>/host.ini   the host's settings, "NAME=value" lines:
//       DEVICE_DIR    the gateway's device directory ("KV3/<file>")
//       ROOT          the prefix of its fixed absolute paths ("/var/www/html/...")
//       RSHELL_PORT   its remote shell's port on 127.0.0.1
//       SSH_PORT      the port ZK_SSH_PORT must name (22 when not given)
//       CREDENTIALS   a file of mode 0600 with the lines "USER=..." and "PASSWORD=..."
//       GATEWAY       the gateway program zkreboot starts
//       INTERCOM_PORT the gateway's intercom port (pointenum, pointstore)
//   $KV3_HOSTS/<host>/firmware      the firmware version zkfirmware recorded
//   $KV3_HOSTS/<host>/templates     the template set of a gateway whose device
//                                   directory holds no built configuration
//   $KV3_HOSTS/<host>/gateway.pid   the host's gateway: "<pid> <start time>", its
//                                   process id and the start time /proc gives it,
//                                   which together name that process and no other
//   $KV3_HOSTS/<host>/fail-<tool>   makes <tool> end with the code the file holds
//   $KV3_HOSTS/<host>/bad-<tool>    makes <tool> print the file's text as its output
//
// Every call is appended to the call log named by KV3_STANDIN_LOG: one line of
// tab-separated fields, the tool's name, "cwd=<directory>", "ZK_SSH_PORT=<value>"
// and then each argument as "arg=<text>" (tab, line end and backslash escaped as
// \t, \n and \\). The password never reaches an argument vector or the log.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct Host {
    std::string name;
    std::string directory;  // the host's directory of the table, with a final "/"
    std::string deviceDir;  // with a final "/"
    std::string root;       // with a final "/"
    int rshellPort = 0;
    std::string sshPort = "22";
    std::string credentials;
    std::string gateway;
    int intercomPort = 0;
};

/// Appends the call to the call log (when KV3_STANDIN_LOG names one).
void logCall(int argc, char** argv);

/// The host of the table; nothing, after a message on standard error, for a name
/// that is no plain name of the table, or (checkSshPort) when ZK_SSH_PORT (22 when
/// not set) is not the host's SSH port.
std::optional<Host> findHost(const std::string& name, bool checkSshPort = true);

/// The address at which this machine reaches the gateway at address: 127.0.0.1
/// when the host table names a host so (its gateway runs here, its services on
/// loopback), the address itself otherwise.
std::string localAddress(const std::string& address);

/// What the host's fault files ask of tool: the exit code of fail-<tool> (the tool
/// ends with it), or the output of bad-<tool> (printed in place of the tool's own).
std::optional<int> injectedFailure(const Host& host, const std::string& tool);
std::optional<std::string> injectedOutput(const Host& host, const std::string& tool);

/// The local path of a path on the gateway: "KV3/<file>" in the device directory,
/// "/var/www/html/<path>" under the root. Nothing for any other path, for a ".."
/// or empty component, or when a component that exists is a symbolic link.
std::optional<std::string> gatewayPath(const Host& host, const std::string& remote);

/// The bytes of the file at source; nothing after a message.
std::optional<std::string> readSource(const std::string& source);
/// Writes bytes to destination whole (a temporary file renamed into place); with
/// compare, reads the copy back and compares it. False after a message.
bool writeCopy(const std::string& bytes, const std::string& destination, bool compare);
/// readSource, then writeCopy.
bool copyWhole(const std::string& source, const std::string& destination, bool compare);

/// The user and password of the host's credentials file, which must be a regular
/// file of this user with no access for group or others.
struct Credentials {
    std::string user;
    std::string password;
    ~Credentials();
};
std::optional<Credentials> readCredentials(const Host& host);

/// A logged-in session on the host's remote shell.
class RemoteShell {
public:
    ~RemoteShell();
    /// Connects and logs in; false after a message.
    bool open(const Host& host, int timeoutMs = 10000);
    /// Runs one command line; its output lines (without the echo of the command
    /// and the next prompt), or nothing when the shell did not answer.
    std::optional<std::vector<std::string>> run(const std::string& command, int timeoutMs = 30000);

private:
    bool readUntil(const std::string& text, int timeoutMs, std::string& out);
    bool send(const std::string& text);
    int fd_ = -1;
    std::string pending_;
};

/// True when the remote shell's port answers with its login screen within timeoutMs;
/// false as soon as stopWaiting (when given) holds, looked at every 100 ms or so.
bool remoteShellAnswers(const Host& host, int timeoutMs, const std::function<bool()>& stopWaiting = {});

/// What /proc/<pid>/stat tells of a running process: its parent, its process group
/// and its start time (clock ticks after boot), which with the pid names one
/// process for good. Nothing for a process that is gone or a zombie whose threads
/// have all ended (and so closed its files).
struct ProcessStat {
    int parent = 0;
    int group = 0;
    unsigned long long start = 0;
};
std::optional<ProcessStat> processStat(int pid);
/// The start time of processStat.
std::optional<unsigned long long> processStartTime(int pid);

/// Whether an argument is an option: "-" and anything but a number ("-5", "-.5"
/// are values).
bool isOption(const std::string& arg);

/// An option a stand-in takes: a flag matched whole ("-c"), or a value option whose
/// value is the rest of the argument after its name ("-f=" in "-f=2"). A number
/// option's value must be a whole decimal number from low to high, as the PC
/// programs' one reader (wholeNumber) reads it.
struct Option {
    enum Kind { FLAG, TEXT, NUMBER };
    std::string name;
    Kind kind = FLAG;
    long low = 0;
    long high = 0;
};
inline Option flag(std::string name) { return {std::move(name), Option::FLAG, 0, 0}; }
inline Option text(std::string name) { return {std::move(name), Option::TEXT, 0, 0}; }
inline Option number(std::string name, long low, long high) { return {std::move(name), Option::NUMBER, low, high}; }

/// A stand-in's command line taken apart by its table of options. The one place
/// where every tool refuses what it does not take: an unknown option, an option
/// given twice, a number option's value that is no number in its range, and more
/// plain arguments (those that are no option) than the tool takes.
class CommandLine {
public:
    /// False, with error set, for a line the options and the most plain arguments
    /// refuse. Fewer plain arguments than a tool needs are the tool's to refuse.
    bool parse(const std::vector<std::string>& args, const std::vector<Option>& options, size_t mostPlain,
               std::string& error);

    const std::vector<std::string>& plain() const { return plain_; }
    /// Whether the option (by its name: "-c", "-f=") was given.
    bool has(const std::string& name) const;
    /// The value of a value option, when given.
    std::optional<std::string> text(const std::string& name) const;
    /// The value of a number option, when given.
    std::optional<long> number(const std::string& name) const;

private:
    std::vector<std::string> plain_;
    std::vector<std::pair<std::string, std::string>> given_;  // option name, value
};

/// What a tool's command line holds: the usage line printed on a refusal, its
/// options, and the fewest and most plain arguments it takes.
struct ToolLine {
    std::string usage;
    std::vector<Option> options;
    size_t fewestPlain = 1;
    size_t mostPlain = 1;
};

/// Parses the command line after the program name by the tool's line; false after
/// "<tool>: <why>" and the usage line on standard error.
bool parseToolLine(const std::vector<std::string>& args, const std::string& tool, const ToolLine& toolLine,
                   CommandLine& line);

/// The exit code of a tool that ended with code: code, or 1 after "<tool>: cannot
/// write the output (<why>)" on standard error when its standard output could not
/// be written whole (the PC programs read what a tool prints as its result).
int finishOutput(const std::string& tool, int code);

/// The common run of a stand-in: logs the call, refuses a bad command line (exit 1),
/// finds the host (the first plain argument, which the tool's line must ask for),
/// ends with the code of a fail-<tool>
/// file or prints a bad-<tool> file's text, and otherwise runs body with the command
/// line. Whatever fails, the tool ends with a message and a code, never by an
/// exception; its output is checked as finishOutput checks it.
using ToolBody = std::function<int(const Host& host, const CommandLine& line)>;
int runTool(int argc, char** argv, const std::string& tool, const ToolLine& toolLine, const ToolBody& body,
            bool checkSshPort = true);

}  // namespace standin
