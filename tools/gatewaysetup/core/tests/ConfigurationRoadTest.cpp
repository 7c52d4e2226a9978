// The configuration road from end to end: a project made and saved as the window
// does, on a copy of the demo installation; its configuration generated and built
// by the real cfgforge (with the real inifile for the automatic map); the archive
// unpacked into a device directory; the gateway program started on it; and the
// project's settings read back from the gateway's tags over intercom and Modbus,
// and its time server from where the gateway's SNTP client sends its request.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AppRunner.h"
#include "ConfigGenerator.h"
#include "Fakes.h"
#include "IntercomClient.h"
#include "ProjectEditing.h"
#include "ProjectSession.h"
#include "RunProgram.h"
#include "SerialPeer.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

// The gateway program on a device directory, its network services on loopback.
class GatewayProcess {
public:
    GatewayProcess(const std::string& deviceDir, const std::string& rootDir, uint16_t rshellPort)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("KV3_DIR", deviceDir.c_str(), 1);
            setenv("KV3_ROOT", rootDir.c_str(), 1);
            setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
            setenv("KV3_RSHELL_PORT", std::to_string(rshellPort).c_str(), 1);
            std::string log = deviceDir + "/output.txt";
            FILE* out = freopen(log.c_str(), "w", stdout);
            (void)out;
            execl(GATEWAY_PROGRAM, GATEWAY_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~GatewayProcess()
    {
        if (pid_ <= 0)
            return;
        // The watching parent first, then its child (found by its parent's id).
        std::vector<pid_t> children;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::string stat = testsupport::readFile(entry.path().string() + "/stat");
            size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            char state;
            int ppid = 0;
            if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == pid_)
                children.push_back(std::stoi(entry.path().filename().string()));
        }
        for (pid_t child : children)
            kill(child, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

int connectWithin(uint16_t port, int seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int fd = testsupport::IntercomClient::connectLoopback(port);
        if (fd >= 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A time server that never answers, on a loopback port: it shows where a client
// sends its request, and no reply of it can set a clock.
class SilentTimeServer {
public:
    SilentTimeServer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), length), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length), 0);
        port_ = ntohs(a.sin_port);
    }
    ~SilentTimeServer() { close(fd_); }
    SilentTimeServer(const SilentTimeServer&) = delete;
    SilentTimeServer& operator=(const SilentTimeServer&) = delete;
    uint16_t port() const { return port_; }
    /// The requests received so far, each as its length.
    std::vector<ssize_t> requests()
    {
        std::vector<ssize_t> lengths;
        uint8_t packet[512];
        for (ssize_t n; (n = recv(fd_, packet, sizeof packet, MSG_DONTWAIT)) >= 0;)
            lengths.push_back(n);
        return lengths;
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

// Every element of the tags, read over intercom.
struct TagValues {
    std::vector<testsupport::IntercomTag> tags;
    std::vector<testsupport::Bytes> values;  // per tag: the value bytes after its status
};

TEST(GatewaysetupRoad, SavedProjectBootsTheGateway)
{
    ScopedEnvironment environment;
    TempDir root;
    const std::string inst = root.path() + "inst/";
    fs::copy(std::string(KV3_SOURCE_DIR) + "/demo/installation", inst, fs::copy_options::recursive);
    fs::create_directories(root.path() + "Documents");
    fs::create_directories(root.path() + "tmp");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    environment.set("PATH", std::string(TOOLS_PATH) + ":" + oldPath);
    environment.set("TMPDIR", root.path() + "tmp");  // cfgforge's staging directory

    // The installation as the program reads it at start-up.
    RegistryFile registry = RegistryFile::fromLines(
        {"[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]", "Path=" + inst, "Version=6.2.2",
         "FirmwareVersion=3.0.1", "TemplatesVersion=1.0.0"});
    ProcessToolRunner tools;
    FakeDialogs dialogs;
    InstallInfo info;
    ASSERT_EQ(LoadInstallInfo(registry, tools, dialogs, root.path() + "Documents", info), InstallLoad::Ok);
    fs::create_directories(info.projectsDirectory);
    ASSERT_EQ(info.deviceTypes.count(), 3u);

    // A new project with two devices, edited as the window edits it.
    ProjectRecord project;
    FakeView view;
    ProjectSession session(project, info, tools, dialogs, view);
    dialogs.paths = {info.projectsDirectory + "/boiler.prj"};
    session.NewProject();
    ASSERT_TRUE(dialogs.messages().empty()) << dialogs.messages()[0];
    const uint16_t intercomPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    const uint16_t modbusPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    project.intercomPort = intercomPort;
    project.modbusTcpPort = modbusPort;
    project.encapsulatedPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    SilentTimeServer timeServer;
    project.timeServerAddress = "127.0.0.1:" + std::to_string(timeServer.port());
    project.tagName = "Boiler3";
    project.deferralMode = "PARTIAL";
    SelectPrimaryMaster(project, false);
    ToggleSwapBox(project, SwapBox::NanOnFailure, true);
    ASSERT_TRUE(AddDevice(project, {"Generic", "3", true, false}).changed);
    ASSERT_TRUE(AddDevice(project, {"Level", "7", true, true}).changed);
    ASSERT_TRUE(AddCommand(project, 1, {"9:1,2", "10", true, false}));
    session.SaveProject();  // writes the files, builds, and makes the automatic map
    ASSERT_TRUE(dialogs.messages().empty()) << dialogs.messages()[0];
    ASSERT_EQ(project.saved, 1);
    ASSERT_FALSE(project.mapLines.empty());
    EXPECT_EQ(project.mapLines[0], "HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1");

    // The archive unpacked as a gateway's device directory.
    const std::string device = root.path() + "device";
    const std::string sysRoot = root.path() + "sysroot/";
    fs::create_directories(device);
    auto unpack = testsupport::runProgram({"7za", "x", "-o" + device, info.configurationDirectory + "/OUTPUT/config.bin"});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.out << unpack.err;
    for (const char* f : {"master.ini", "startup", "app.ini", "dbsave.txt", "MBMAP1.csv", "kvxconfig.prj"})
        EXPECT_TRUE(fs::exists(device + "/" + f)) << f;
    // The save built the configuration with the map it saved, both devices' registers included.
    std::vector<std::string> builtMap;
    ASSERT_TRUE(textfile::readLines(device + "/MBMAP1.csv", builtMap));
    EXPECT_EQ(builtMap, project.mapLines);
    for (const char* prefix : {",L0D0:", ",L0D1:"})
        EXPECT_TRUE(std::any_of(builtMap.begin(), builtMap.end(),
                                [&](const std::string& line) { return line.find(prefix) != std::string::npos; }))
            << prefix;
    for (const char* f : {"sys/class/gpio/export", "sys/class/gpio/gpio72/direction", "sys/class/gpio/gpio72/value"})
        root.write(std::string("sysroot/") + f, "");

    // Its start-up opens the HART port: a line with no device on it.
    fs::create_directories(sysRoot + "dev");
    testsupport::SocatPair hartLine(sysRoot + "dev/ttyS1", root.path() + "line");
    ASSERT_TRUE(hartLine.ok());
    const uint16_t rshellPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    GatewayProcess gateway(device, sysRoot, rshellPort);
    int fd = connectWithin(intercomPort, 30);
    ASSERT_GE(fd, 0) << testsupport::readFile(device + "/output.txt");
    testsupport::IntercomClient client(fd);

    const std::vector<std::string> names = {"SYS:OPERMODE", "SYS:DEFERMODE", "L0:NANCTRL", "L0:MADDR",
                                            "L0:MAXDEV", "L0D0:ENABLE", "L0D1:ENABLE", "L0D1:MSGCMDNO",
                                            "L0D1:MSGPOLLTM", "L0D1:CMDARGS3", "SYS:NAME"};
    std::optional<std::vector<testsupport::IntercomTag>> tags = client.lookUp(names);
    ASSERT_TRUE(tags.has_value());
    ASSERT_EQ(tags->size(), names.size());
    std::vector<testsupport::ReadRecord> records;
    for (const auto& tag : *tags)
        records.push_back({tag.id, 0xFF});
    std::optional<testsupport::Bytes> reply = client.call(testsupport::readRequest(records));
    ASSERT_TRUE(reply.has_value());
    ASSERT_GE(reply->size(), 3u);
    // Walk the reply: per tag a status byte and its elements.
    size_t at = 3;
    std::vector<std::vector<int32_t>> ints;
    std::string name;  // the one string tag
    for (const auto& tag : *tags) {
        ASSERT_LE(at + 1, reply->size());
        ++at;  // status
        std::vector<int32_t> values;
        for (int e = 0; e < tag.elements; ++e) {
            if (tag.type == 1) {
                values.push_back(testsupport::intAt(*reply, at));
                at += 4;
            } else if (tag.type == 3) {
                name.assign(reinterpret_cast<const char*>(reply->data() + at));
                at += tag.size;
            } else {
                at += 8;
            }
        }
        ints.push_back(values);
    }
    EXPECT_EQ(ints[0], std::vector<int32_t>{0});  // SYS:OPERMODE: a gateway
    EXPECT_EQ(ints[1], std::vector<int32_t>{1});  // SYS:DEFERMODE: partial
    EXPECT_EQ(ints[2], std::vector<int32_t>{1});  // L0:NANCTRL
    EXPECT_EQ(ints[3], std::vector<int32_t>{0});  // L0:MADDR: secondary master
    EXPECT_EQ(ints[4], std::vector<int32_t>{2});  // L0:MAXDEV from the template
    EXPECT_EQ(ints[5], std::vector<int32_t>{1});  // L0D0:ENABLE
    EXPECT_EQ(ints[6], std::vector<int32_t>{3});  // L0D1:ENABLE: polled, automatic addressing
    std::vector<int32_t> numbers(50, 0), polls(50, -1);
    numbers[0] = 2, numbers[1] = 3, numbers[2] = 9;
    polls[0] = 1, polls[1] = 1, polls[2] = 10;
    EXPECT_EQ(ints[7], numbers);
    EXPECT_EQ(ints[8], polls);
    EXPECT_EQ(ints[9], (std::vector<int32_t>{1, 2, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(name, "Boiler3");  // the tag name

    // The Modbus map from the project's map lines: a real master reads it, once the
    // slave listens (the start-up script starts it after intercom).
    int probe = connectWithin(modbusPort, 30);
    ASSERT_GE(probe, 0);
    close(probe);
    testsupport::ProgramRun poll;
    // mbpoll waits 10 s at most for an answer: a loaded machine gets a minute.
    for (int tries = 0; tries < 6 && (tries == 0 || poll.out.find("timed out") != std::string::npos); ++tries)
        poll = testsupport::runProgram({"mbpoll", "-m", "tcp", "-p", std::to_string(modbusPort), "-0", "-1",
                                        "-t", "4", "-r", "400", "-c", "5", "-o", "10", "127.0.0.1"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    // The loop block: DEVNO -1, CMDNO 0, CMDEXE 0, MAXDEV 2, MADDR 0.
    EXPECT_NE(poll.out.find("[400]: \t65535 (-1)"), std::string::npos) << poll.out;
    EXPECT_NE(poll.out.find("[403]: \t2"), std::string::npos) << poll.out;
    EXPECT_NE(poll.out.find("[404]: \t0"), std::string::npos) << poll.out;

    // The SNTP client, started at the shell, sends its request to the project's
    // time server (which leaves it unanswered) before the shell's prompt is back.
    const std::string ntpc = typedInTheShell(rshellPort, "ntpc");
    EXPECT_EQ(timeServer.requests(), std::vector<ssize_t>{48}) << ntpc;
}

// cfgforge failing as Project > New builds the configuration: the user is told, in
// cfgforge's own words where it has any, and no map file stands for the automatic
// map that was not made, nor an earlier project's under the same name.
TEST(GatewaysetupRoad, AFailedBuildIsShownWithWhatCfgforgeSaid)
{
    const std::string failed = "Failed to build configuration files for KV3 - (cfgforge returned ";
    const std::string check = ").\nCheck QOV software is properly installed";
    struct Case {
        std::string name;
        std::string searchPath;  // "@" is the root of the test
        std::string message;     // "@" is the root of the test
    };
    const Case cases[] = {
        {"7za not on the search path", TOOLS_PATH,
         failed + "1" + check +
             "\n\nCannot create archive file [config] from source files [@tmp/FLASH0/*]: '7za' cannot be run: No "
             "such file or directory"},
        {"cfgforge not on the search path", "@bin", failed + "-1" + check},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        TempDir root;
        const auto atRoot = [&root](std::string text) {
            if (const size_t at = text.find('@'); at != std::string::npos)
                text.replace(at, 1, root.path());
            return text;
        };
        const std::string inst = root.path() + "inst/";
        fs::copy(std::string(KV3_SOURCE_DIR) + "/demo/installation", inst, fs::copy_options::recursive);
        for (const char* dir : {"Documents", "tmp", "bin"})
            fs::create_directories(root.path() + dir);
        environment.set("TMPDIR", root.path() + "tmp");
        RegistryFile registry = RegistryFile::fromLines(
            {"[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]", "Path=" + inst,
             "Version=6.2.2", "FirmwareVersion=3.0.1", "TemplatesVersion=1.0.0"});
        ProcessToolRunner tools;
        FakeDialogs dialogs;
        InstallInfo info;
        ASSERT_EQ(LoadInstallInfo(registry, tools, dialogs, root.path() + "Documents", info), InstallLoad::Ok);
        fs::create_directories(info.projectsDirectory);
        const std::string project = info.projectsDirectory + "/boiler";
        root.write(fs::relative(project + ".mbd", root.path()).string(),
                   "HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1\r\n");  // an earlier project's map
        environment.set("PATH", atRoot(c.searchPath));

        ProjectRecord record;
        FakeView view;
        ProjectSession session(record, info, tools, dialogs, view);
        dialogs.paths = {project + ".prj"};
        session.NewProject();
        EXPECT_EQ(dialogs.messages(), std::vector<std::string>{atRoot(c.message)});
        EXPECT_TRUE(fs::exists(project + ".prj"));
        EXPECT_FALSE(fs::exists(project + ".mbd"));
        EXPECT_FALSE(fs::exists(info.configurationDirectory + "/OUTPUT/config.bin"));
    }
}

// A new project whose automatic map the real inifile cannot write (its output
// finds no room) is saved without a map file, and the user is told: no empty map
// passes for the project's.
TEST(GatewaysetupRoad, AnAutomaticMapThatCannotBeWrittenIsToldAndLeavesNoEmptyMap)
{
    ScopedEnvironment environment;
    TempDir root;
    const std::string inst = root.path() + "inst/";
    fs::copy(std::string(KV3_SOURCE_DIR) + "/demo/installation", inst, fs::copy_options::recursive);
    for (const char* dir : {"Documents", "tmp", "bin"})
        fs::create_directories(root.path() + dir);
    // The map's run of inifile prints to a device that takes nothing; the build's
    // run is left alone.
    root.write("bin/inifile", std::string("#!/bin/sh\nPATH='") + TOOLS_PATH +
                                  "'\ncase \" $* \" in *\" -mb \"*) exec inifile \"$@\" > /dev/full ;; esac\n"
                                  "exec inifile \"$@\"\n");
    fs::permissions(root.path() + "bin/inifile", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    environment.set("PATH", root.path() + "bin:" + TOOLS_PATH + ":" + oldPath);
    environment.set("TMPDIR", root.path() + "tmp");
    RegistryFile registry = RegistryFile::fromLines(
        {"[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]", "Path=" + inst, "Version=6.2.2",
         "FirmwareVersion=3.0.1", "TemplatesVersion=1.0.0"});
    ProcessToolRunner tools;
    FakeDialogs dialogs;
    InstallInfo info;
    ASSERT_EQ(LoadInstallInfo(registry, tools, dialogs, root.path() + "Documents", info), InstallLoad::Ok);
    fs::create_directories(info.projectsDirectory);
    const std::string project = info.projectsDirectory + "/boiler";

    ProjectRecord record;
    FakeView view;
    ProjectSession session(record, info, tools, dialogs, view);
    dialogs.paths = {project + ".prj"};
    session.NewProject();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Failed to generate Modbus map - inifile error code 1\n"
                                                           "The Modbus map of the project is unchanged."});
    EXPECT_TRUE(fs::exists(project + ".prj"));
    EXPECT_FALSE(fs::exists(project + ".mbd"));
    EXPECT_TRUE(record.mapLines.empty());
}

}  // namespace
