// The Target menu and Load From KV3 from end to end: the gateway program runs on a
// temporary device directory (loopback, free high ports), the stand-ins of the
// maker's tools act on it through a host table, and the operations run the real
// tools (cfgforge, inifile, 7za) with the stand-ins first on PATH. What the
// gateway then serves is read with pointfetch and mbpoll.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AppRunner.h"
#include "Fakes.h"
#include "IntercomClient.h"
#include "ModbusMapMenu.h"
#include "ProjectEditing.h"
#include "ProjectSession.h"
#include "RunProgram.h"
#include "SerialPeer.h"
#include "TargetOperations.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

// The calls of the stand-ins, each a list of its fields.
std::vector<std::vector<std::string>> callLog(const std::string& path)
{
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        calls.push_back(fields);
    }
    return calls;
}

std::vector<std::string> toolsCalled(const std::string& path)
{
    std::vector<std::string> out;
    for (const auto& call : callLog(path))
        out.push_back(call[0]);
    return out;
}

struct Road {
    ScopedEnvironment environment;
    TempDir root;
    std::unique_ptr<testsupport::SocatPair> hartLine;
    std::string inst, hosts, host, device, sysroot, log;
    ProjectModel projects;
    InstallInfo info;
    ProcessToolRunner tools;
    FakeDialogs dialogs;
    FakeView view;
    std::unique_ptr<ProjectSession> session;
    TargetState target{"192.168.1.250", "192.168.1.250"};
    std::unique_ptr<TargetOperations> ops;
    uint16_t intercomPort = 0, modbusPort = 0, rshellPort = 0;

    Road()
    {
        inst = root.path() + "inst/";
        fs::copy(std::string(KV3_SOURCE_DIR) + "/demo/installation", inst, fs::copy_options::recursive);
        for (const char* d : {"Documents", "tmp", "device", "sysroot/sys/class/gpio/gpio72", "sysroot/dev"})
            fs::create_directories(root.path() + d);
        for (const char* f : {"sysroot/sys/class/gpio/export", "sysroot/sys/class/gpio/gpio72/direction",
                              "sysroot/sys/class/gpio/gpio72/value"})
            root.write(f, "");
        device = root.path() + "device/";
        sysroot = root.path() + "sysroot/";
        // The configured start-up opens the HART port: a line with no device on it.
        hartLine = std::make_unique<testsupport::SocatPair>(sysroot + "dev/ttyS1", root.path() + "line");
        EXPECT_TRUE(hartLine->ok());
        log = root.path() + "calls.log";
        const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        environment.set("PATH", std::string(STANDINS_DIR) + ":" + TOOLS_PATH + ":" + oldPath);
        environment.set("TMPDIR", root.path() + "tmp");
        environment.set("KV3_STANDIN_LOG", log);

        // The host table: one gateway, "gw1", with the demo's login.
        hosts = root.path() + "hosts/";
        host = hosts + "gw1/";
        fs::create_directories(host);
        environment.set("KV3_HOSTS", hosts);
        intercomPort = testsupport::freeLoopbackPort(SOCK_STREAM);
        modbusPort = testsupport::freeLoopbackPort(SOCK_STREAM);
        rshellPort = testsupport::freeLoopbackPort(SOCK_STREAM);
        root.write("hosts/gw1/host.ini",
                   "DEVICE_DIR=" + device + "\nROOT=" + sysroot + "\nRSHELL_PORT=" +
                       std::to_string(rshellPort) + "\nSSH_PORT=22\nCREDENTIALS=" +
                       host + "credentials\nGATEWAY=" + GATEWAY_PROGRAM +
                       "\nINTERCOM_PORT=" + std::to_string(intercomPort) + "\n");
        root.write("hosts/gw1/credentials", "USER=engineer\nPASSWORD=demo\n");
        chmod((host + "credentials").c_str(), 0600);
        root.write("hosts/gw1/firmware", "3.0.1\n");
        // A gateway from the factory: a configuration of the installed templates.
        root.write("device/app.ini", "[CONFIG]\r\nREVISION=1.0.0\r\n");

        RegistryFile registry = RegistryFile::fromLines(
            {"[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]", "Path=" + inst,
             "Version=6.2.2", "FirmwareVersion=3.0.1", "TemplatesVersion=1.0.0"});
        EXPECT_EQ(LoadInstallInfo(registry, tools, dialogs, root.path() + "Documents", info), InstallLoad::Ok);
        fs::create_directories(info.projectsDirectory);
        session = std::make_unique<ProjectSession>(projects.currentProject, info, tools, dialogs, view);
        ops = std::make_unique<TargetOperations>(projects, info, tools, dialogs, view, *session, target,
                                                 [](int) {});

        // A project with two devices on free ports.
        ProjectRecord& project = projects.currentProject;
        dialogs.paths = {info.projectsDirectory + "/boiler.prj"};
        session->NewProject();
        project.intercomPort = intercomPort;
        project.modbusTcpPort = modbusPort;
        project.encapsulatedPort = testsupport::freeLoopbackPort(SOCK_STREAM);
        ToggleSwapBox(project, SwapBox::NanOnFailure, true);
        EXPECT_TRUE(AddDevice(project, {"Generic", "3", true, false}).changed);
        EXPECT_TRUE(AddDevice(project, {"Level", "7", true, true}).changed);
        session->SaveProject();
        EXPECT_TRUE(dialogs.messages().empty()) << dialogs.messages()[0];
        dialogs.shown.clear();
    }
    ~Road()
    {
        // The gateway that zkreboot started leads a process group of its own.
        std::vector<std::string> pid;
        if (textfile::readLines(host + "gateway.pid", pid) && !pid.empty() && std::stoi(pid[0]) > 1)
            kill(-std::stoi(pid[0]), SIGKILL);
    }

    std::string lastMessage() const { return dialogs.messages().empty() ? "" : dialogs.messages().back(); }
    void configure(const std::string& entry = "gw1")
    {
        dialogs.shown.clear();
        dialogs.texts = {entry, "Boiler3"};
        ops->ConfigureDevice();
    }
    testsupport::ProgramRun pointfetch(const std::vector<std::string>& tags)
    {
        std::vector<std::string> argv = {POINTFETCH_PROGRAM, "127.0.0.1"};
        argv.insert(argv.end(), tags.begin(), tags.end());
        return testsupport::runProgram(argv, "", {{"KV3_INTERCOM_PORT", std::to_string(intercomPort)}});
    }
    std::string gatewayLog() const { return testsupport::readFile(host + "gateway.log"); }
};

// Waits until the gateway serves on the port (the start-up script starts its
// services one after the other).
bool serving(uint16_t port)
{
    for (int i = 0; i < 300; ++i) {
        int fd = testsupport::IntercomClient::connectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(TargetRoad, ConfigureLoadAndUpdateFirmware)
{
    Road r;
    r.root.write("Documents/gatewaysetup/PROJECTS/kvxconfig.prj", "the user's own\r\n");

    // Configure: version check, build, upload, reboot.
    r.configure();
    ASSERT_EQ(r.lastMessage(), "Configuration Complete") << r.gatewayLog();
    EXPECT_EQ(toolsCalled(r.log), (std::vector<std::string>{"zkdevtype", "zkrestore", "zkreboot"}));
    ASSERT_TRUE(serving(r.intercomPort)) << r.gatewayLog();
    auto fetched = r.pointfetch({"SYS:NAME", "SYS:TITLE", "L0:NANCTRL", "L0:MAXDEV"});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.out << fetched.err;
    EXPECT_NE(fetched.out.find("SYS:NAME = Boiler3"), std::string::npos) << fetched.out;
    // The start-up's setvers wrote the product title with the version tags.
    EXPECT_NE(fetched.out.find("SYS:TITLE = KV3-Plus"), std::string::npos) << fetched.out;
    EXPECT_NE(fetched.out.find("L0:NANCTRL = 1"), std::string::npos) << fetched.out;
    ASSERT_TRUE(serving(r.modbusPort));
    testsupport::ProgramRun poll;
    // mbpoll waits 10 s at most for an answer: a loaded machine gets a minute.
    for (int tries = 0; tries < 6 && (tries == 0 || poll.out.find("timed out") != std::string::npos); ++tries)
        poll = testsupport::runProgram({"mbpoll", "-m", "tcp", "-p", std::to_string(r.modbusPort), "-0", "-1",
                                        "-t", "4", "-r", "403", "-c", "1", "-o", "10", "127.0.0.1"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    EXPECT_NE(poll.out.find("[403]: \t2"), std::string::npos) << poll.out;  // L0:MAXDEV

    // pointstore writes through the remote shell's tag tool; pointenum lists every tag.
    auto stored = testsupport::runProgram({std::string(STANDINS_DIR) + "/pointstore", "gw1", "SYS:TITLE", "Renamed",
                                           "-f=0"});
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    fetched = r.pointfetch({"SYS:TITLE"});
    EXPECT_NE(fetched.out.find("SYS:TITLE = Renamed"), std::string::npos) << fetched.out;
    // pointenum prints every tag it read, or (when the values of a tag cannot be
    // read, as those of more than 255 elements while intercom cannot carry them)
    // nothing at all and a failure: never values it did not receive.
    auto listed = testsupport::runProgram({std::string(STANDINS_DIR) + "/pointenum", "gw1", "-f=4"});
    if (listed.exitCode == 0)
        EXPECT_NE(listed.out.find("Name            : SYS:TITLE"), std::string::npos) << listed.out.substr(0, 400);
    else
        EXPECT_EQ(listed.out, "") << listed.err;

    // Load From KV3 gives the saved project and map back.
    const ProjectRecord saved = r.projects.currentProject;
    r.dialogs.shown.clear();
    r.dialogs.texts = {"gw1"};
    r.ops->LoadFromGateway();
    EXPECT_TRUE(r.dialogs.messages().empty()) << r.lastMessage();
    EXPECT_EQ(r.projects.currentProject.tagName.str(), "Boiler3");
    EXPECT_EQ(r.projects.currentProject.deviceCount, 2);
    EXPECT_EQ(r.projects.currentProject.mapLines, saved.mapLines);
    EXPECT_TRUE(r.projects.currentProject.fileName.empty());
    EXPECT_EQ(r.root.read("Documents/gatewaysetup/PROJECTS/kvxconfig.prj"), "the user's own\r\n");

    // Without MBMAP1.csv on the gateway the map comes from its map builder.
    fs::remove(r.device + "MBMAP1.csv");
    r.projects.currentProject.saved = 1;
    r.dialogs.texts = {"gw1"};
    r.ops->LoadFromGateway();
    EXPECT_TRUE(r.dialogs.messages().empty()) << r.lastMessage();
    EXPECT_EQ(r.projects.currentProject.mapLines, saved.mapLines);
    EXPECT_EQ(toolsCalled(r.log).back(), "zkmbprint");

    // Update Firmware carries the gateway's project over and reboots with its devices.
    r.projects.currentProject = saved;
    fs::create_directories(r.info.firmwareDirectory);
    fs::create_directories(r.info.documentationDirectory);
    r.root.write("inst/kvxfirmware/KV3main-v3.0.1", "image");
    r.root.write("inst/kvxfirmware/index.html", "<html></html>");
    r.root.write("inst/gatewaysetup/DOCUMENTATION/KV3+ User Guide.pdf", "pdf1");
    r.root.write("inst/gatewaysetup/DOCUMENTATION/regmapper User Guide.pdf", "pdf2");
    r.root.write("hosts/gw1/firmware", "2.9.0\n");
    fs::remove(r.log);
    r.dialogs.shown.clear();
    r.dialogs.answers = {true};
    r.dialogs.texts = {"gw1"};
    r.ops->UpdateFirmware();
    ASSERT_EQ(r.lastMessage().rfind("Firmware update complete", 0), 0u) << r.lastMessage() << r.gatewayLog();
    std::vector<std::vector<std::string>> calls = callLog(r.log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()[0], "zkreboot");
    EXPECT_EQ(calls.back().back(), "arg=-a=2");
    EXPECT_EQ(r.root.read("hosts/gw1/firmware"), "3.0.1\r\n");
    EXPECT_EQ(r.root.read("sysroot/var/www/html/index.html"), "<html></html>");
    EXPECT_EQ(r.root.read("sysroot/var/www/html/downloads/KV3UserGuide.pdf"), "pdf1");
    EXPECT_EQ(r.projects.currentProject.fileName, saved.fileName);

    // Configure works on the updated gateway.
    ASSERT_TRUE(serving(r.intercomPort)) << r.gatewayLog();
    r.configure();
    EXPECT_EQ(r.lastMessage(), "Configuration Complete") << r.gatewayLog();
}

TEST(TargetRoad, FailuresOfTheTools)
{
    Road r;
    // Another firmware on the gateway: stopped before anything is built or uploaded.
    r.root.write("hosts/gw1/firmware", "2.9.0\n");
    r.configure();
    EXPECT_EQ(r.lastMessage().rfind("The firmware installed on the KV3 is not compatible", 0), 0u) << r.lastMessage();
    EXPECT_EQ(toolsCalled(r.log), std::vector<std::string>{"zkdevtype"});
    r.root.write("hosts/gw1/firmware", "3.0.1\n");

    // Another SSH port than the gateway's: the tools cannot reach it.
    fs::remove(r.log);
    r.configure("gw1:2222");
    EXPECT_EQ(r.lastMessage(), "Could not determine KV3 type, unable to proceed");
    std::vector<std::vector<std::string>> calls = callLog(r.log);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][2], "ZK_SSH_PORT=2222");
    EXPECT_EQ(calls[0][3], "arg=gw1");  // the host alone, one argument
    setenv("ZK_SSH_PORT", "22", 1);

    // zkrestore fails: its code in the message, and no reboot follows.
    fs::remove(r.log);
    r.root.write("hosts/gw1/fail-zkrestore", "5\n");
    r.configure("gw1:22");
    EXPECT_EQ(r.lastMessage(), "Failed to upload configuration files to KV3 - (zkrestore returned 5).\n"
                               "Check IP address, Power and Network connection");
    EXPECT_EQ(toolsCalled(r.log), (std::vector<std::string>{"zkdevtype", "zkrestore"}));
    calls = callLog(r.log);
    EXPECT_EQ(calls[1][1], "cwd=" + r.info.configurationDirectory + "/OUTPUT");
    EXPECT_FALSE(fs::exists(r.host + "gateway.pid"));

    // An unknown host.
    fs::remove(r.host + "fail-zkrestore");
    r.configure("gw2");
    EXPECT_EQ(r.lastMessage(), "Could not determine KV3 type, unable to proceed");
}

// The gateway's map as its map builder prints it in the remote shell
// (`mb -p=2 MBMAP1`), read with Debian's telnet client.
std::vector<std::string> mapPrintedByTheGateway(uint16_t rshellPort)
{
    const std::string printed = typedInTheShell(rshellPort, "mb -p=2 MBMAP1");
    std::vector<std::string> lines;
    for (std::string line : linesOf(printed)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (std::count(line.begin(), line.end(), ',') >= 6)
            lines.push_back(line);
    }
    return lines;
}

// The Modbus menu on the configured gateway: the map imported from it (its
// MBMAP1.csv, then, without that file, its map builder's print) is the map it
// serves; Edit runs the map editor (a scripted stand-in that records how it was
// started and adds a register) on the database JSON that the real inifile and
// recexport made, and the edited map is saved with the project.
TEST(MapRoad, ImportFromTheGatewayAndEdit)
{
    Road r;
    r.configure();
    ASSERT_EQ(r.lastMessage(), "Configuration Complete") << r.gatewayLog();
    ASSERT_TRUE(serving(r.intercomPort)) << r.gatewayLog();
    const std::vector<std::string> printed = mapPrintedByTheGateway(r.rshellPort);
    ASSERT_FALSE(printed.empty());

    ProjectRecord& project = r.projects.currentProject;
    ModbusMapMenu menu(project, r.info, r.tools, r.dialogs, r.view, *r.session, r.target, *r.ops,
                       r.root.path() + "Documents");
    r.dialogs.shown.clear();
    r.dialogs.answers = {true};
    menu.EnableUserMap(true);
    ASSERT_EQ(project.automaticMap, 0);
    project.mapLines = {"HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1"};

    for (bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "MBMAP1.csv" : "zkmbprint");
        if (!withFile)
            fs::remove(r.device + "MBMAP1.csv");
        fs::remove(r.log);
        r.dialogs.shown.clear();
        r.dialogs.texts = {"gw1"};
        menu.ImportMapFromGateway();
        EXPECT_TRUE(r.dialogs.messages().empty()) << r.lastMessage();
        EXPECT_EQ(project.mapLines, printed);
        EXPECT_EQ(toolsCalled(r.log), withFile ? std::vector<std::string>{"zkgetfile"}
                                               : (std::vector<std::string>{"zkgetfile", "zkmbprint"}));
        std::vector<std::string> saved;
        ASSERT_TRUE(textfile::readLines(platform::withExtension(project.fileName, "mbd"), saved));
        EXPECT_EQ(saved, printed);
    }

    // The editor: first on PATH, it records its arguments and working directory,
    // checks the JSON it was given, and adds a register to the map file.
    const std::string bin = r.root.path() + "bin/";
    fs::create_directories(bin);
    r.root.write("bin/regmapper", "#!/bin/sh\n"
                                  "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$REGMAPPER_RECORD\"\n"
                                  "grep -q SYS:OPERMODE \"$2\" || exit 1\n"
                                  "printf 'COIL,0100,NONE,BIT,L0:ONLINE,Edited,1\\r\\n' >> \"$4\"\n");
    fs::permissions(bin + "regmapper", fs::perms::owner_all);
    r.environment.set("PATH", bin + ":" + std::getenv("PATH"));
    r.environment.set("REGMAPPER_RECORD", r.root.path() + "regmapper.txt");
    r.dialogs.shown.clear();
    menu.EditModbusMap();
    EXPECT_TRUE(r.dialogs.messages().empty()) << r.lastMessage();
    const std::vector<std::string> record = linesOf(r.root.read("regmapper.txt"));
    const std::string output = r.info.configurationDirectory + "/OUTPUT";
    ASSERT_EQ(record.size(), 7u) << r.root.read("regmapper.txt");
    EXPECT_EQ(record[0], output);
    const std::string base = platform::withExtension(record[2], "");
    EXPECT_EQ(record[2], base + "json");
    EXPECT_EQ(base.rfind("_temp", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(record.begin() + 1, record.end()),
              (std::vector<std::string>{"/d", base + "json", "/m", base + "mbd", "/s", "4"}));
    std::vector<std::string> edited = printed;
    edited.push_back("COIL,0100,NONE,BIT,L0:ONLINE,Edited,1");
    EXPECT_EQ(project.mapLines, edited);
    std::vector<std::string> saved;
    ASSERT_TRUE(textfile::readLines(platform::withExtension(project.fileName, "mbd"), saved));
    EXPECT_EQ(saved, edited);
    EXPECT_EQ(project.saved, 1);
    for (const auto& e : fs::directory_iterator(output))
        EXPECT_NE(e.path().filename().string().rfind("_temp", 0), 0u) << e.path();
}

}  // namespace
