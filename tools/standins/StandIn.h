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

/// Copies the file at source to destination whole (a temporary file renamed into
/// place); with compare, reads both back and compares them. False after a message.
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

/// True when the remote shell's port answers with its login screen within timeoutMs.
bool remoteShellAnswers(const Host& host, int timeoutMs);

/// What /proc/<pid>/stat tells of a running process: its parent, its process group
/// and its start time (clock ticks after boot), which with the pid names one
/// process for good. Nothing for a process that is gone or a zombie.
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
/// The first option among the arguments that is none of options, each of which is
/// a flag matched whole ("-c") or a name ending in "=" that takes a value ("-f=").
std::optional<std::string> unknownOption(const std::vector<std::string>& args,
                                         const std::vector<std::string>& options);
/// Whether the flag (matched whole) is among the arguments.
bool hasFlag(const std::vector<std::string>& args, const std::string& flag);
/// The value of an "-x=value" option among the arguments, when given.
std::optional<std::string> optionValue(const std::vector<std::string>& args, const std::string& prefix);
/// The arguments that are no options.
std::vector<std::string> plainArguments(const std::vector<std::string>& args);

/// The common run of a stand-in: logs the call, refuses an option not among
/// options, finds the host (the first plain argument; exit 1 without it), ends with
/// the code of a fail-<tool> file or prints a bad-<tool> file's text, and otherwise
/// runs body with every argument and the plain ones. Whatever fails, the tool ends
/// with a message and a code, never by an exception.
using ToolBody = std::function<int(const Host& host, const std::vector<std::string>& args,
                                   const std::vector<std::string>& plain)>;
int runTool(int argc, char** argv, const std::string& tool, const std::vector<std::string>& options,
            const ToolBody& body, bool checkSshPort = true);

}  // namespace standin
