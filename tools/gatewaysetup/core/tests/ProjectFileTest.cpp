// The project file: its exact bytes as written, reading it back, the line reader's
// rules and writes that fail.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>

#include "Fakes.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"

namespace {

using testsupport::TempDir;

const std::string defaultProjectFile = R"(KVX VERSION:6.2.2

KVX TAGNAME:Unnamed
MODE:GATEWAY
REMOTE IP:0.0.0.0
BRIDGE NETWORK BUFFER TIME:20
VCP PORT NUMBER:772
MTCP PORT NUMBER:502
MENCAP PORT NUMBER:1100
INTERCOM PORT NUMBER:503
SYSLOG PORT NUMBER:50000
HARTIPTCP PORT NUMBER:5094
TMS ADDRESS:pool.ntp.org
TMS ENABLE:1

KVX PRIMARY MASTER:1
POLLING DEFERRAL MODE:NONE

SERIAL PORT FUNCTION:MODEM
SERIAL PORT TYPE:RS232
SERIAL PORT BAUDRATE:9600
SERIAL PORT PARITY:NOPARITY
SERIAL PORT STOPBITS:1

MODBUS RTU ADDRESS:1
AUTOMATIC MODBUS MAP:1
MODBUS FLOAT SWAP BYTES:0
MODBUS FLOAT SWAP WORDS:1
MODBUS FLOAT SWAP LONGS:0
MODBUS NAN CTRL:0

DEVICE COUNT:0
)";

const std::string twoDeviceProjectFile = R"(KVX VERSION:6.2.2

KVX TAGNAME:Boiler_3
MODE:GATEWAY
REMOTE IP:10.1.1.9
BRIDGE NETWORK BUFFER TIME:35
VCP PORT NUMBER:4772
MTCP PORT NUMBER:1502
MENCAP PORT NUMBER:2100
INTERCOM PORT NUMBER:1503
SYSLOG PORT NUMBER:51000
HARTIPTCP PORT NUMBER:15094
TMS ADDRESS:time.example.net
TMS ENABLE:0

KVX PRIMARY MASTER:0
POLLING DEFERRAL MODE:PARTIAL

SERIAL PORT FUNCTION:MODBUS
SERIAL PORT TYPE:RS485
SERIAL PORT BAUDRATE:19200
SERIAL PORT PARITY:EVENPARITY
SERIAL PORT STOPBITS:2

MODBUS RTU ADDRESS:17
AUTOMATIC MODBUS MAP:0
MODBUS FLOAT SWAP BYTES:1
MODBUS FLOAT SWAP WORDS:0
MODBUS FLOAT SWAP LONGS:1
MODBUS NAN CTRL:1

DEVICE COUNT:2

FOR DEVICE:0
DEVICE NAME:TT101
TYPE:Generic
POLL ADDRESS:3
LONG ADDRESS:
ENABLE:1
HARTCMD:2 1 1 0
HARTCMD:3 10 1 0
HARTCMD:9 10 1 0
CMDARGS:1 2 

FOR DEVICE:1
DEVICE NAME:Füllstand
TYPE:Level
POLL ADDRESS:7
LONG ADDRESS:
ENABLE:2
HARTCMD:35 -1 0 1
CMDARGS:-4 0 1 2 3 4 5 6 
)";

ProjectRecord twoDeviceProject()
{
    ProjectRecord r;
    SetProjectDefaults(r);
    r.tagName = "Boiler_3";
    r.remoteIp = "10.1.1.9";
    r.bridgeBufferTime = 35;
    r.vcpPort = 4772;
    r.modbusTcpPort = 1502;
    r.encapsulatedPort = 2100;
    r.intercomPort = 1503;
    r.syslogPort = 51000;
    r.hartIpPort = 15094;
    r.timeServerAddress = "time.example.net";
    r.timeServerEnable = 0;
    r.primaryMaster = 0;
    r.deferralMode = "PARTIAL";
    r.serialFunction = "MODBUS";
    r.serialInterface = "RS485";
    r.baudRate = 19200;
    r.parity = "EVENPARITY";
    r.stopBits = 2;
    r.rtuAddress = 17;
    r.automaticMap = 0;
    r.swapBytes = 1;
    r.swapWords = 0;
    r.swapLongs = 1;
    r.nanControl = 1;
    r.deviceCount = 2;
    HartDevice& d0 = r.devices[0];
    d0.deviceName = "TT101";
    d0.deviceType = "Generic";
    d0.pollAddress = 3;
    d0.enable = 1;
    d0.commandCount = 3;
    d0.commands[0] = {2, {}, 0, 1, 1, 0};
    d0.commands[1] = {3, {}, 0, 10, 1, 0};
    d0.commands[2] = {9, {1, 2}, 2, 10, 1, 0};
    HartDevice& d1 = r.devices[1];
    d1.deviceName = "F\xC3\xBCllstand";
    d1.deviceType = "Level";
    d1.pollAddress = 7;
    d1.enable = 2;
    d1.commandCount = 1;
    d1.commands[0] = {35, {-4, 0, 1, 2, 3, 4, 5, 6}, 8, -1, 0, 1};
    r.mapLines = {"HOLDING,0,WORDS,FLOAT,L0D0:PV,Primary variable,2", "INPUT,4,NONE,INT16,SYS:OPERMODE,Mode,1"};
    return r;
}

// Every field the file carries, compared between two records.
void expectSameProject(const ProjectRecord& a, const ProjectRecord& b)
{
    EXPECT_EQ(projectFileLines(a), projectFileLines(b));
    for (int d = 0; d < a.deviceCount; ++d)
        for (int c = 0; c < a.devices[d].commandCount; ++c)
            EXPECT_EQ(a.devices[d].commands[c].argCount, b.devices[d].commands[c].argCount);
}

struct Session {
    ProjectRecord project;
    InstallInfo info;
    FakeTools tools;
    FakeDialogs dialogs;
    FakeView view;
    ProjectSession session{project, info, tools, dialogs, view};
};

TEST(ProjectFile, DefaultProjectIsWrittenExactly)
{
    TempDir dir;
    Session s;
    SetProjectDefaults(s.project);
    s.project.automaticMap = 0;
    ASSERT_TRUE(s.session.WriteProjectFile(dir.file("p.prj")));
    std::string expected = crlf(defaultProjectFile);
    // The writer's automatic-map line says 0 here: the generator has its own tests.
    expected.replace(expected.find("AUTOMATIC MODBUS MAP:1"), 22, "AUTOMATIC MODBUS MAP:0");
    EXPECT_EQ(dir.read("p.prj"), expected);
    EXPECT_EQ(dir.read("p.mbd"), "");
    EXPECT_EQ(s.project.saved, 1);
    EXPECT_TRUE(s.tools.runs.empty());

    ProjectRecord defaults;
    SetProjectDefaults(defaults);
    EXPECT_EQ(textfile::encodeLines(projectFileLines(defaults)), crlf(defaultProjectFile));
}

TEST(ProjectFile, TwoDevicesAreWrittenExactlyAndReadBack)
{
    TempDir dir;
    Session s;
    s.project = twoDeviceProject();
    ASSERT_TRUE(s.session.WriteProjectFile(dir.file("plant.prj")));
    EXPECT_EQ(dir.read("plant.prj"), crlf(twoDeviceProjectFile));  // UTF-8, no byte-order mark
    EXPECT_EQ(dir.read("plant.mbd"), crlf("HOLDING,0,WORDS,FLOAT,L0D0:PV,Primary variable,2\n"
                                          "INPUT,4,NONE,INT16,SYS:OPERMODE,Mode,1\n"));

    ProjectRecord back;
    SetProjectDefaults(back);
    std::vector<std::string> lines;
    ASSERT_TRUE(textfile::readLines(dir.file("plant.prj"), lines));
    parseProjectLines(back, lines);
    expectSameProject(back, twoDeviceProject());
    EXPECT_EQ(back.devices[1].deviceName.str(), "F\xC3\xBCllstand");
    EXPECT_EQ(back.devices[0].commands[2].commandArgs[1], 2);
    ASSERT_TRUE(LoadMapFile(back, dir.file("plant.mbd")));
    EXPECT_EQ(back.mapLines, twoDeviceProject().mapLines);
}

// A project line begins with a key of the file, compared by case: every line the
// writer writes but the empty ones is one, a note is not.
TEST(ProjectFile, ProjectLinesAreThoseBeginningWithAKey)
{
    for (const std::string& line : projectFileLines(twoDeviceProject()))
        EXPECT_EQ(isProjectLine(line), !line.empty()) << line;
    const std::pair<std::string, bool> cases[] = {
        {"KVX VERSION:9.9", true},  {"TYPE:", true},          {"MODE:BRIDGE and more", true},
        {"", false},                {"Meeting notes", false}, {"mode:GATEWAY", false},
        {" MODE:GATEWAY", false},   {"MODE GATEWAY", false},  {"KVX VERSION", false},
    };
    for (const auto& [line, isProject] : cases)
        EXPECT_EQ(isProjectLine(line), isProject) << line;
}

// One table of files for the line reader: each starts from the defaults.
TEST(ProjectFile, ParseProjectLineRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::function<void(const ProjectRecord&)> check;
    };
    const std::string bigName(80, 'n');
    const Case cases[] = {
        {"numbers: whole decimal only, else the default stays",
         {"MTCP PORT NUMBER:  +1502", "MENCAP PORT NUMBER:-7", "INTERCOM PORT NUMBER:503x",
          "SYSLOG PORT NUMBER:", "HARTIPTCP PORT NUMBER:12 ", "SERIAL PORT BAUDRATE:99999999999",
          "MODBUS RTU ADDRESS:0x11", "TMS ENABLE:-"},
         [](const ProjectRecord& r) {
             EXPECT_EQ(r.modbusTcpPort, 1502);
             EXPECT_EQ(r.encapsulatedPort, -7);
             EXPECT_EQ(r.intercomPort, 503);
             EXPECT_EQ(r.syslogPort, 50000);
             EXPECT_EQ(r.hartIpPort, 5094);
             EXPECT_EQ(r.baudRate, 9600);
             EXPECT_EQ(r.rtuAddress, 1);
             EXPECT_EQ(r.timeServerEnable, 1);
         }},
        {"a repeated key: the last one counts; keys are case-sensitive prefixes",
         {"MODE:BRIDGE SERVER", "MODE:BRIDGE CLIENT", "mode:GATEWAY", " MODE:GATEWAY", "KVX VERSION:1.0",
          "REMOTE IP:  1.2.3.4 "},
         [](const ProjectRecord& r) {
             EXPECT_EQ(r.mode.str(), "BRIDGE CLIENT");
             EXPECT_EQ(r.remoteIp.str(), "  1.2.3.4 ");
         }},
        {"VCP port 5094 becomes 772; others stay", {"VCP PORT NUMBER:5094"},
         [](const ProjectRecord& r) { EXPECT_EQ(r.vcpPort, 772); }},
        {"VCP port 5095", {"VCP PORT NUMBER:5095"}, [](const ProjectRecord& r) { EXPECT_EQ(r.vcpPort, 5095); }},
        {"tag name: only letters and digits, one _ per character",
         {"KVX TAGNAME:Tank-7 north\xC3\xA9!"},
         [](const ProjectRecord& r) { EXPECT_EQ(r.tagName.str(), "Tank_7_north__"); }},
        {"texts are cut to their field at a character boundary",
         {"TMS ADDRESS:" + std::string(62, 'a') + "\xC3\xA9" + "b",
          "FOR DEVICE:0", "LONG ADDRESS:" + std::string(19, '1') + "\xE2\x82\xAC"},
         [](const ProjectRecord& r) {
             EXPECT_EQ(r.timeServerAddress.str(), std::string(62, 'a'));
             EXPECT_EQ(r.devices[0].longAddress.str(), std::string(19, '1'));
         }},
        {"device block before DEVICE COUNT loads as in writer order",
         {"FOR DEVICE:1", "DEVICE NAME:B", "TYPE:Generic", "POLL ADDRESS:5", "ENABLE:3", "HARTCMD:3 1 1",
          "FOR DEVICE:0", "DEVICE NAME:A", "DEVICE COUNT:2"},
         [](const ProjectRecord& r) {
             EXPECT_EQ(r.deviceCount, 2);
             EXPECT_EQ(r.devices[0].deviceName.str(), "A");
             EXPECT_EQ(r.devices[1].deviceName.str(), "B");
             EXPECT_EQ(r.devices[1].pollAddress, 5);
             EXPECT_EQ(r.devices[1].enable, 3);
             ASSERT_EQ(r.devices[1].commandCount, 1);
             EXPECT_EQ(r.devices[1].commands[0].writeFlag, 0);  // three numbers: write flag 0
         }},
        {"device count outside 0..16 is not taken",
         {"DEVICE COUNT:5", "DEVICE COUNT:17", "DEVICE COUNT:-1"},
         [](const ProjectRecord& r) { EXPECT_EQ(r.deviceCount, 5); }},
        {"device lines before the first FOR DEVICE, or for slots outside 0..15, are skipped",
         {"DEVICE NAME:early", "HARTCMD:1 1 1 0", "CMDARGS:1", "FOR DEVICE:16", "DEVICE NAME:far",
          "HARTCMD:1 1 1 0", "FOR DEVICE:-1", "TYPE:neg", "ENABLE:1"},
         [&](const ProjectRecord& r) {
             for (const HartDevice& d : r.devices) {
                 EXPECT_TRUE(d.deviceName.empty());
                 EXPECT_TRUE(d.deviceType.empty());
                 EXPECT_EQ(d.commandCount, 0);
                 EXPECT_EQ(d.enable, 0);
             }
         }},
        {"a FOR DEVICE number that cannot be read selects no slot",
         {"FOR DEVICE:0", "DEVICE NAME:first", "HARTCMD:2 1 1 0", "FOR DEVICE:1x", "DEVICE NAME:second",
          "HARTCMD:3 1 1 0"},
         [](const ProjectRecord& r) {
             EXPECT_EQ(r.devices[0].deviceName.str(), "first");
             ASSERT_EQ(r.devices[0].commandCount, 1);
             EXPECT_EQ(r.devices[0].commands[0].commandNumber, 2);
             EXPECT_TRUE(r.devices[1].deviceName.empty());
         }},
        {"HARTCMD: 3 or 4 tokens; 5 ignored; bad token leaves the field; blanks and tabs separate",
         {"FOR DEVICE:2", "HARTCMD:3 10 1", "HARTCMD:4 1 1 0 9", "HARTCMD:\t48  x 1\t1", "CMDARGS:5 y 6"},
         [](const ProjectRecord& r) {
             const HartDevice& d = r.devices[2];
             ASSERT_EQ(d.commandCount, 2);
             EXPECT_EQ(d.commands[0].commandNumber, 3);
             EXPECT_EQ(d.commands[0].cycle, 10);
             EXPECT_EQ(d.commands[1].commandNumber, 48);
             EXPECT_EQ(d.commands[1].cycle, 0);  // "x": the slot's value stays
             EXPECT_EQ(d.commands[1].writeFlag, 1);
             EXPECT_EQ(d.commands[1].argCount, 2);  // a token that is not a number is not an argument
             EXPECT_EQ(d.commands[1].commandArgs[1], 6);
         }},
        {"CMDARGS after an ignored HARTCMD, or with no command, lands nowhere",
         {"FOR DEVICE:0", "CMDARGS:9", "HARTCMD:2 1 1 0", "HARTCMD:1 2 3 4 5", "CMDARGS:7 7"},
         [](const ProjectRecord& r) {
             ASSERT_EQ(r.devices[0].commandCount, 1);
             EXPECT_EQ(r.devices[0].commands[0].argCount, 0);
         }},
        {"CMDARGS keeps the first 8 arguments",
         {"FOR DEVICE:0", "HARTCMD:48 1 1 0", "CMDARGS:1 2 3 4 5 6 7 8 9 10"},
         [](const ProjectRecord& r) {
             EXPECT_EQ(r.devices[0].commands[0].argCount, 8);
             EXPECT_EQ(r.devices[0].commands[0].commandArgs[7], 8);
         }},
        {"FOR DEVICE again restarts the device's commands",
         {"FOR DEVICE:0", "HARTCMD:2 1 1 0", "HARTCMD:3 1 1 0", "FOR DEVICE:0", "HARTCMD:9 1 1 0"},
         [](const ProjectRecord& r) {
             ASSERT_EQ(r.devices[0].commandCount, 1);
             EXPECT_EQ(r.devices[0].commands[0].commandNumber, 9);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectRecord r;
        SetProjectDefaults(r);
        parseProjectLines(r, c.lines);
        c.check(r);
    }
}

TEST(ProjectFile, MoreThanFiftyCommandsStopAtFifty)
{
    ProjectRecord r;
    SetProjectDefaults(r);
    std::vector<std::string> lines = {"FOR DEVICE:15"};
    for (int i = 0; i < 60; ++i) {
        lines.push_back("HARTCMD:" + std::to_string(i) + " 1 1 0");
        lines.push_back("CMDARGS:" + std::to_string(i));
    }
    parseProjectLines(r, lines);
    EXPECT_EQ(r.devices[15].commandCount, 50);
    EXPECT_EQ(r.devices[15].commands[49].commandNumber, 49);
    EXPECT_EQ(r.devices[15].commands[49].commandArgs[0], 49);
}

// A write that fails half-way (the file-size limit stops it) leaves the old file
// and no temporary file, reports, and the project stays unsaved.
TEST(ProjectFile, FailedWriteKeepsTheOldFileAndTheUnsavedMark)
{
    TempDir dir;
    dir.write("p.prj", "old project\r\n");
    dir.write("p.mbd", "old map\r\n");
    Session s;
    s.project = twoDeviceProject();
    s.project.saved = 0;

    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    bool written = s.session.WriteProjectFile(dir.file("p.prj"));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(s.project.saved, 0);
    EXPECT_EQ(dir.read("p.prj"), "old project\r\n");
    EXPECT_EQ(dir.read("p.mbd"), "old map\r\n");
    ASSERT_EQ(s.dialogs.messages().size(), 1u);
    EXPECT_NE(s.dialogs.messages()[0].find("Failed to save the project"), std::string::npos);
    EXPECT_NE(s.dialogs.messages()[0].find(dir.file("p.prj")), std::string::npos);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2);

    // A directory that does not exist: reported the same way.
    EXPECT_FALSE(s.session.WriteProjectFile(dir.file("missing/p.prj")));
    EXPECT_EQ(s.dialogs.messages().size(), 2u);
}

}  // namespace
