#pragma once
// Programs that tests keep running while they work with them (RunProgram.h runs
// one to its end): a PC program whose output is read as it comes, and the gateway
// program on a temporary device directory with its network services on loopback.
// Each runs in a process group of its own, which is what stop() signals, so that
// the gateway's watching parent and its child go together.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

using Environment = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
public:
    ChildProcess() = default;
    /// Stops a process that still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Starts program with args (after the program name) and env added to the
    /// test's environment. Its standard output goes to outputPath, or, when that
    /// is empty, to a pipe read by output() and the waits; its standard error is
    /// the test's.
    bool start(const std::string& program, const std::vector<std::string>& args, const Environment& env = {},
               const std::string& outputPath = "");
    /// Before start(): the program runs under SCHED_RR at priority where this
    /// process has the right (what stands for hardware: fieldPriority), else as it
    /// comes.
    void setRealTimePriority(int priority) { realTimePriority_ = priority; }

    /// Reads the output until done(output) holds, the output ends, or ms pass;
    /// whether done holds.
    bool waitUntil(const std::function<bool(const std::string&)>& done, int ms = 20000);
    bool waitFor(const std::string& needle, int ms = 20000);
    /// How often needle is in the output so far.
    size_t count(const std::string& needle) const;
    const std::string& output() const { return output_; }

    /// Waits up to ms for the end: the exit code, or -1 when it did not end by
    /// itself (or ended on a signal).
    int wait(int ms = 20000);
    /// Sends sig to the process group, then waits up to ms for the end; SIGKILL
    /// after that. The exit code, or -1.
    int stop(int sig = SIGTERM, int ms = 10000);
    bool running() const { return pid_ > 0; }

private:
    // One read of the pipe, waiting up to ms for it: 1 read, 0 nothing came, -1 the
    // output has ended.
    int readSome(int ms);

    pid_t pid_ = -1;
    int out_ = -1;
    int realTimePriority_ = 0;
    std::string output_;
};

/// The gateway program on a temporary device directory holding master.ini and the
/// start-up script, with a fake sysfs tree, its network services on 127.0.0.1 and
/// its remote shell on a free port.
class GatewayProcess {
public:
    GatewayProcess(std::string program, const std::string& masterIni, const std::string& startupScript);
    ~GatewayProcess();

    /// Starts the gateway and waits until port accepts connections.
    bool start(uint16_t port, int ms = 20000);
    /// Ends the gateway (SIGTERM to its group, as a console interrupt would).
    void stop();
    TempDir& device() { return device_; }
    /// The prefix of the gateway's fixed paths (KV3_ROOT): dev/ttyS1 is its HART port.
    TempDir& root() { return root_; }
    /// The remote shell's port, the same on every start.
    uint16_t rshellPort() const { return rshellPort_; }

private:
    std::string program_;
    TempDir device_;
    TempDir root_;
    uint16_t rshellPort_ = 0;
    ChildProcess process_;
};

/// Whether a TCP connection to 127.0.0.1:port can be made now.
bool portAccepts(uint16_t port);
/// Whether something listens on 127.0.0.1:port (or every address), read from the
/// kernel's table without connecting: a service that takes one client at a time
/// (the modem tunnel) stays free.
bool portListening(uint16_t port);
/// Whether a listener on port has connections it has not accepted yet (from the
/// kernel's tables): false once its server took every connection made so far.
bool portLeavesConnectionsWaiting(uint16_t port);
/// Waits until something listens on port (portListening). A daemon's "Listening"
/// log line comes before its listen call: a test connects once this holds.
bool waitListening(uint16_t port, int ms = 20000);
/// Whether no connection accepted on port is open on the server's side any more
/// (read from the kernel's table, as portListening): a one-client service has let
/// its last client go.
bool portServesNoConnection(uint16_t port);
/// The bytes sent on the TCP connection fd that its peer, a socket of this machine,
/// has not read yet (read from the kernel's table, as portListening); -1 when the
/// table shows no such connection. 0 once the peer has taken everything in.
long unreadByPeer(int fd);

}  // namespace testsupport
