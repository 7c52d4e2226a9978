#include "DemoGateway.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppRunner.h"
#include "ChildProcess.h"
#include "ClassSyslog.h"
#include "HartSim.h"
#include "IntercomClient.h"
#include "KeslDemoScripts.h"
#include "SerialPeer.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Replaces the one occurrence of what in text; false when it is not there.
bool replaceOnce(std::string& text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    if (at == std::string::npos)
        return false;
    text.replace(at, what.size(), with);
    return true;
}

std::string tail(const std::string& text, size_t lines)
{
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

DemoGateway::DemoGateway(std::string sourceDir, std::function<int()> gatewayMain, double pollSeconds)
    : sourceDir_(std::move(sourceDir)), gatewayMain_(std::move(gatewayMain)), pollSeconds_(pollSeconds)
{
    if (!sourceDir_.empty() && sourceDir_.back() != '/')
        sourceDir_ += '/';
}

DemoGateway::~DemoGateway()
{
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (field_)
        field_->stop();
    if (deviceThread_.joinable())
        deviceThread_.join();
}

bool DemoGateway::fail(const std::string& why)
{
    error_ = why;
    return false;
}

// demo/device with its fixed ports moved to free ones, and the polling script.
bool DemoGateway::prepareDevice()
{
    std::string startup = readFile(sourceDir_ + "demo/device/startup");
    std::string master = readFile(sourceDir_ + "demo/device/master.ini");
    modbusPort_ = freeLoopbackPort(SOCK_STREAM);
    modbusRtuPort_ = freeLoopbackPort(SOCK_STREAM);
    intercomPort_ = freeLoopbackPort(SOCK_STREAM);
    tunnelPort_ = freeLoopbackPort(SOCK_STREAM);
    rshellPort_ = freeLoopbackPort(SOCK_STREAM);
    if (!replaceOnce(startup, "-p=5502 ", "-p=" + std::to_string(modbusPort_) + " ") ||
        !replaceOnce(startup, "-p=5503 ", "-p=" + std::to_string(modbusRtuPort_) + " ") ||
        startup.find("kesl hartpoll") == std::string::npos)
        return fail("demo/device/startup no longer starts the Modbus slaves on 5502 and 5503 and kesl hartpoll");
    if (!replaceOnce(master, "\nintercom=5504\n", "\nintercom=" + std::to_string(intercomPort_) + "\n") ||
        !replaceOnce(master, "\nmodemrx=5772\n", "\nmodemrx=" + std::to_string(tunnelPort_) + "\n"))
        return fail("demo/device/master.ini no longer has intercom=5504 and modemrx=5772");
    if (!startup.empty() && startup.back() != '\n')
        startup += '\n';
    device_.write("startup", startup + startupLines_);
    device_.write("master.ini", master);
    device_.write("hartpoll", hartPollScript(0, 3, pollSeconds_, 0, 0).bytes());
    root_.write("sys/class/gpio/export", "");
    root_.write("sys/class/gpio/gpio72/direction", "");
    root_.write("sys/class/gpio/gpio72/value", "");
    std::filesystem::create_directories(root_.path() + "dev");
    return true;
}

std::vector<uint8_t> DemoGateway::fieldDeviceAddress(const std::string& sourceDir, std::string& why)
{
    hartsim::DeviceDescription description;
    if (!hartsim::parseDescription(readFile(sourceDir + "demo/field-device.txt"), description, why))
        return {};
    return description.longAddress();
}

bool DemoGateway::start(int ms)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    hartsim::DeviceDescription description;
    hartsim::MultiplexerDescription multiplexer;
    std::string why;
    if (!hartsim::parseDescription(readFile(sourceDir_ + "demo/field-device.txt"), description, why) ||
        !hartsim::parseMultiplexer(readFile(sourceDir_ + "demo/multiplexer.txt"), multiplexer, why))
        return fail("the demo's field device or multiplexer: " + why);
    if (!prepareDevice())
        return false;

    line_ = std::make_unique<SocatPair>(root_.path() + "dev/ttyS1", dir_.file("field"));
    if (!line_->ok())
        return fail("socat made no pseudo-terminal pair");
    realTime_ = line_->realTime();

    // Forked before any thread of the field device runs: the child holds no lock
    // that a thread of this process took.
    const std::string console = dir_.file("console.txt");
    const std::string logPath = dir_.file("log.txt");
    LogLib::flush(1000);  // nor a lock of this process's logging thread
    pid_ = fork();
    if (pid_ < 0)
        return fail("fork failed");
    if (pid_ == 0) {
        setpgid(0, 0);
        setenv("KV3_DIR", device_.path().c_str(), 1);
        setenv("KV3_ROOT", root_.path().c_str(), 1);
        setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
        setenv("KV3_RSHELL_PORT", std::to_string(rshellPort_).c_str(), 1);
        // The modem tunnel takes a PC from the subnet of its local interface.
        setenv("KV3_LOCAL_INTERFACE", "lo", 1);
        const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        close(out);
        const int lineMs = logLineMs_;
        const std::string stallPath = dir_.file("log.stall");
        LogLib::setSink([logPath, lineMs, stallPath](const char* ident, int, int, int priority,
                                                     const std::string& text) {
            while (access(stallPath.c_str(), F_OK) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            const std::string line = std::string(ident) + "|" + std::to_string(priority) + "|" + text + "\n";
            (void)!write(fd, line.data(), line.size());
            close(fd);
            if (lineMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(lineMs));
        });
        _exit(gatewayMain_());
    }
    setpgid(pid_, pid_);

    field_ = std::make_unique<hartsim::Simulator>(description, hartsim::Options{});
    if (!field_->open(dir_.file("field")))
        return fail("the field device cannot open its end of the line");
    field_->setMultiplexer(multiplexer);
    deviceThread_ = std::thread([this] { field_->run(); });
    sched_param param{};
    param.sched_priority = fieldPriority;
    realTime_ = realTime_ && pthread_setschedparam(deviceThread_.native_handle(), SCHED_RR, &param) == 0;

    for (uint16_t port : {rshellPort_, modbusPort_, intercomPort_}) {
        while (!portAccepts(port)) {
            if (Clock::now() >= until || waitpid(pid_, nullptr, WNOHANG) == pid_)
                return fail("port " + std::to_string(port) + " never accepted a connection");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The polling script's first command identifies the device; the next ones poll it.
    while (deviceRequests() < 2) {
        if (Clock::now() >= until)
            return fail("the polling never reached the field device");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ProgramRun DemoGateway::runOutside(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"chrt", "-r", std::to_string(outsidePriority)});
    return runProgram(argv);
}

void DemoGateway::onOutsideThread(const std::function<void()>& work)
{
    std::thread thread([&work] {
        sched_param param{};
        param.sched_priority = outsidePriority;
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
        work();
    });
    thread.join();
}

std::optional<int32_t> DemoGateway::readInt(const std::string& tag, uint8_t element, int ms) const
{
    IntercomClient client(IntercomClient::connectLoopback(intercomPort_));
    if (client.fd() < 0)
        return std::nullopt;
    const std::optional<std::vector<IntercomTag>> found = client.lookUp({tag});
    if (!found || found->size() != 1)
        return std::nullopt;
    // Reply: the code, the count, then the tag's status byte and its value.
    const std::optional<Bytes> reply = client.call(readRequest({{found->front().id, element}}), ms);
    if (!reply || reply->size() != 8 || (*reply)[0] != 3)
        return std::nullopt;
    return intAt(*reply, 4);
}

int DemoGateway::deviceRequests() const
{
    return field_ ? field_->stats().requests : 0;
}

int DemoGateway::lastDeviceCommand() const
{
    if (!field_)
        return -1;
    const hartsim::Simulator::Stats s = field_->stats();
    const size_t delimiter = static_cast<size_t>(s.lastRequestPreambles);
    if (delimiter >= s.lastRequest.size())
        return -1;
    const size_t at = delimiter + ((s.lastRequest[delimiter] & 0x80) ? 6 : 2);
    return at < s.lastRequest.size() ? s.lastRequest[at] : -1;
}

pid_t DemoGateway::gatewayPid() const
{
    if (pid_ <= 0)
        return -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == pid_)
            return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    }
    return -1;
}

void DemoGateway::stallLog(bool stalled)
{
    if (stalled)
        dir_.write("log.stall", "");
    else
        std::filesystem::remove(dir_.file("log.stall"));
}

int DemoGateway::gatewayThreads() const
{
    const pid_t pid = gatewayPid();
    if (pid <= 0)
        return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

std::string DemoGateway::log() const
{
    return "--- console:\n" + tail(readFile(dir_.file("console.txt")), 20) + "--- log:\n" +
           tail(readFile(dir_.file("log.txt")), 40);
}

std::string DemoGateway::logText() const
{
    return readFile(dir_.file("log.txt"));
}

}  // namespace testsupport
