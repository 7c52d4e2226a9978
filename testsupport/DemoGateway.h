#pragma once
// The demo as scripts/demo.sh runs it, for tests and benchmarks: the gateway on a
// copy of demo/device with the demo's polling script, its network services on
// free loopback ports, and the simulated field device with the multiplexer behind
// its HART port, on a socat pseudo-terminal pair.
//
// The gateway runs in a process group of its own, forked from the caller and
// running the program's entry handed in (so a cross build's test runs it under its
// own emulator). start() forks it before it starts the field device's thread; the
// caller has no threads of its own running then, so the child holds no lock one of
// them took.
//
// The field device and the line's socat stand for hardware, and a test's clients
// for machines of the network: nothing on the gateway's machine keeps them from
// running. Where the process has the right, they run at a real-time priority above
// the gateway's apps (outsidePriority), so that a loaded machine does not either;
// the field device and its line above the clients (fieldPriority, FieldPriority.h),
// as no machine of the network, however busy, delays a device's answer on its loop.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FieldPriority.h"
#include "RunProgram.h"
#include "TestSupport.h"

namespace hartsim {
class Simulator;
}

namespace testsupport {

class SocatPair;

class DemoGateway {
public:
    /// The real-time priority of what stands for the outside (testsupport/peer.sh's,
    /// which the peer scripts use); the gateway's apps run at 50.
    static constexpr int outsidePriority = KV3_OUTSIDE_PRIORITY;
    static_assert(fieldPriority > outsidePriority, "the field device answers above every peer");

    /// sourceDir: the checkout (demo/device, demo/field-device.txt,
    /// demo/multiplexer.txt); gatewayMain: the program's entry; pollSeconds: the
    /// polling script's period (the demo's is 1 s).
    DemoGateway(std::string sourceDir, std::function<int()> gatewayMain, double pollSeconds = 1.0);
    /// The long address of the demo's field device (demo/field-device.txt under
    /// sourceDir); empty, with why, when the description cannot be read.
    static std::vector<uint8_t> fieldDeviceAddress(const std::string& sourceDir, std::string& why);
    /// Ends the gateway's process group, the field device and the line.
    ~DemoGateway();
    DemoGateway(const DemoGateway&) = delete;
    DemoGateway& operator=(const DemoGateway&) = delete;

    /// Makes the gateway's log take ms for every line, as a slow logger on a small
    /// board does (given before start()).
    void setLogLineMs(int ms) { logLineMs_ = ms; }
    /// Stalls the gateway's log, as a logger that reads no more does: a line then
    /// waits in the log's hands until the log goes on (stall false).
    void stallLog(bool stalled);
    /// A line the start-up script runs after the demo's own (given before start()).
    void addStartupLine(const std::string& line) { startupLines_ += line + "\n"; }
    /// Starts the line, the gateway and the field device, and waits up to ms until
    /// every network service accepts connections and the polling reaches the field
    /// device. false: error() tells why.
    bool start(int ms = 60000);
    const std::string& error() const { return error_; }
    /// The field device and its line run at fieldPriority.
    bool realTime() const { return realTime_; }
    /// Runs argv to its end (runProgram) at outsidePriority, as a machine of the
    /// network.
    static ProgramRun runOutside(std::vector<std::string> argv);
    /// Runs work to its end on a thread at outsidePriority; the threads it starts
    /// (a Flood's) run at that priority too.
    static void onOutsideThread(const std::function<void()>& work);

    uint16_t rshellPort() const { return rshellPort_; }
    uint16_t modbusPort() const { return modbusPort_; }
    uint16_t modbusRtuPort() const { return modbusRtuPort_; }
    uint16_t intercomPort() const { return intercomPort_; }

    /// Element element of an integer tag, read through intercom on a connection of
    /// its own from 127.0.0.1; nothing when it could not be read within ms.
    std::optional<int32_t> readInt(const std::string& tag, uint8_t element = 0, int ms = 10000) const;
    /// Requests the field device has read, answered or not.
    int deviceRequests() const;
    /// The command of the last request the field device read; -1 for none.
    int lastDeviceCommand() const;
    /// The gateway proper (the watching parent's child); -1 when it does not run.
    pid_t gatewayPid() const;
    /// The threads of the gateway proper now; -1 when it does not run.
    int gatewayThreads() const;
    /// The gateway's console output and log lines, the last ones, for a failure's
    /// message.
    std::string log() const;
    /// Every log line of the gateway so far.
    std::string logText() const;

private:
    bool fail(const std::string& why);
    bool prepareDevice();

    std::string sourceDir_;
    std::function<int()> gatewayMain_;
    double pollSeconds_;
    std::string startupLines_;
    int logLineMs_ = 0;
    TempDir dir_;
    TempDir device_;
    TempDir root_;
    uint16_t rshellPort_ = 0;
    uint16_t modbusPort_ = 0;
    uint16_t modbusRtuPort_ = 0;
    uint16_t intercomPort_ = 0;
    uint16_t tunnelPort_ = 0;
    std::unique_ptr<SocatPair> line_;
    std::unique_ptr<hartsim::Simulator> field_;
    std::thread deviceThread_;
    pid_t pid_ = -1;
    bool realTime_ = false;
    std::string error_;
};

}  // namespace testsupport
