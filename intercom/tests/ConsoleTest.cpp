// pointfetch and pointwatch as a user runs them, against the gateway program's
// intercom service: every output form byte for byte, exit codes, and the watch's
// cycles until it is stopped.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "FakeGateway.h"
#include "RunProgram.h"
#include "TestGateway.h"

namespace {

using namespace intercomtest;
using testsupport::ChildProcess;
using testsupport::ProgramRun;

const std::string fetchUsage =
    "\n"
    "Syntax:    pointfetch <opts> <hostname> <tagname> <tagname> ...\n"
    "Function:  Read tag(s) from remote device.\n"
    "Arguments: \n"
    "    hostname    Hostname\n"
    "    tagname     Tagname to read\n"
    "Options:   \n"
    "    -?             Show options\n"
    "    -s             Show stats\n"
    "    -f=<file>      Get list of tags from <file>\n"
    "    -fn=<field>    Get field <field> only, 0 to max-1 [All]\n"
    "    -np            Don't print tag list\n"
    "    -pv            Print tag value only\n"
    "    -toc=<ms>      Set connection time-out in ms [1000]\n"
    "    -tor=<ms>      Set response time-out in ms [0]\n"
    "    -tod=<ms>      Set data time-out in ms [0]\n"
    "    -v             Verbose\n"
    "\n";

const std::string watchUsage =
    "\n"
    "Syntax:    pointwatch <opts> <hostname> <tagname> <tagname> ...\n"
    "Function:  Read tag(s) from remote device.\n"
    "Arguments: \n"
    "    hostname    Hostname\n"
    "    tagname     Tagname to read\n"
    "Options:   \n"
    "    -?             Show options\n"
    "    -s             Show stats\n"
    "    -f=<file>      Get list of tags from <file>\n"
    "    -fn=<field>    Get field <field> only, 0 to max-1 [All]\n"
    "    -np            Don't print tag list\n"
    "    -toc=<ms>      Set connection time-out in ms [1000]\n"
    "    -tor=<ms>      Set response time-out in ms [0]\n"
    "    -tod=<ms>      Set data time-out in ms [0]\n"
    "    -v             Verbose\n"
    "\n";

testsupport::Environment environment(uint16_t port)
{
    return {{"KV3_INTERCOM_PORT", std::to_string(port)}, {"TZ", "UTC"}};
}

// One run of a program to its end, reaching intercom on port.
ProgramRun run(const char* program, const std::vector<std::string>& args, uint16_t port)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun result =
        testsupport::runProgram(argv, "", {{"KV3_INTERCOM_PORT", std::to_string(port)}, {"TZ", "UTC"}});
    EXPECT_EQ(result.err, "");
    return result;
}

// The three durations of a statistics report vary from run to run.
std::string withoutTimes(const std::string& text)
{
    static const std::regex time("(time +: )(....)( ms)");
    return std::regex_replace(text, time, "$1----$3");
}

std::string statistics(int found, int rxPackets, int rxFrames, int rxBytes, int txFrames, int txBytes)
{
    return "\n"
           "Read " +
           std::to_string(found) +
           " tag(s) \n"
           "\n"
           "Transaction Times\n"
           "\n"
           "Connection time   : ---- ms\n"
           "Loading time      : ---- ms\n"
           "Reading time      : ---- ms\n"
           "\n"
           "\n"
           "Network Statistics\n"
           "\n"
           "Connection opened : 1\n"
           "Connection closed : 0\n"
           "Rx packets        : " +
           std::to_string(rxPackets) + "\nRx frames         : " + std::to_string(rxFrames) +
           "\nRx bytes          : " + std::to_string(rxBytes) + "\nTx frames         : " + std::to_string(txFrames) +
           "\nTx bytes          : " + std::to_string(txBytes) +
           "\n"
           "Winsock errors    : 0\n"
           "\n";
}

std::string asctimeText(uint32_t seconds)
{
    const std::time_t t = seconds;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    return asctime_r(&utc, text);
}

class Console : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gateway = new TestGateway;
        started = gateway->start();
    }
    static void TearDownTestSuite()
    {
        delete gateway;
        gateway = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started); }

    static ProgramRun fetch(const std::vector<std::string>& args)
    {
        return run(KV3_POINTFETCH_PROGRAM, args, gateway->port());
    }

    // Starts pointwatch and waits until what it printed holds needle count times.
    static void watch(ChildProcess& process, const std::vector<std::string>& args, const std::string& needle,
                      size_t count = 2)
    {
        ASSERT_TRUE(process.start(KV3_POINTWATCH_PROGRAM, args, environment(gateway->port())));
        EXPECT_TRUE(process.waitUntil([&](const std::string&) { return process.count(needle) >= count; }))
            << process.output();
    }

    static TestGateway* gateway;
    static bool started;
};

TestGateway* Console::gateway = nullptr;
bool Console::started = false;

TEST_F(Console, UsageAndUnknownOptionsEndBeforeAnyConnection)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    testsupport::TempDir dir;
    const std::vector<Case> cases = {
        {KV3_POINTFETCH_PROGRAM, {}, 0, fetchUsage},
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "T:INT1", "-s", "-?"}, 0, fetchUsage},
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "-x"}, 6, "Unknown option '-x'\n"},
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "-fn=255"}, 6, "Unknown option '-fn=255'\n"},
        // A number with more after it is refused, not read as the number before it.
        {KV3_POINTFETCH_PROGRAM, {"-fn=3x", "127.0.0.1", "SYS:A"}, 6, "Unknown option '-fn=3x'\n"},
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "T:INT1", "-toc=10x"}, 6, "Unknown option '-toc=10x'\n"},
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "-fn=1e1"}, 6, "Unknown option '-fn=1e1'\n"},
        {KV3_POINTWATCH_PROGRAM, {"127.0.0.1", "-tor=5abc"}, 1, "Unknown option '-tor=5abc'\n"},
        {KV3_POINTWATCH_PROGRAM, {"127.0.0.1", "T:INT1", "-fn=3x"}, 1, "Unknown option '-fn=3x'\n"},
        {KV3_POINTWATCH_PROGRAM, {}, 1, watchUsage},
        {KV3_POINTWATCH_PROGRAM, {"-?"}, 1, watchUsage},
        {KV3_POINTWATCH_PROGRAM, {"127.0.0.1", "-pv"}, 1, "Unknown option '-pv'\n"},
        {KV3_POINTWATCH_PROGRAM, {"127.0.0.1", "-f=/nonexistent/list.txt"}, 1,
         "\nError: Cannot open file '/nonexistent/list.txt'\n"},
        // A directory opens on this system, but holds no list to read.
        {KV3_POINTWATCH_PROGRAM, {"127.0.0.1", "-f=" + dir.path()}, 1,
         "\nError: Cannot open file '" + dir.path() + "'\n"},
    };
    // Nothing listens here: any attempt to connect would show.
    const uint16_t closed = testsupport::freeLoopbackPort(SOCK_STREAM);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args.back()));
        ProgramRun result = run(c.program, c.args, closed);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.output);
    }
}

TEST_F(Console, FetchPrintsNamesAndValuesInNameOrder)
{
    ProgramRun result = fetch({"127.0.0.1", "T:STR8", "T:NUM1", "T:INT3"});
    EXPECT_EQ(result.exitCode, 0);
    // A String fills its size with blanks.
    EXPECT_EQ(result.out,
              "\n"
              "T:INT3 = 10,20,30\n"
              "T:NUM1 = 2.900000\n"
              "T:STR8 = AB      \n");

    result = fetch({"127.0.0.1", "-pv", "T:STR8", "T:NUM3", "T:INT1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "\n"
              "-7\n"
              "1.500000,2.500000,3.500000\n"
              "AB      \n");
}

TEST_F(Console, FetchOneElementLeavesTheOthersZero)
{
    struct Case {
        const char* option;
        const char* output;
    };
    for (const Case& c : {Case{"-fn=1", "\nT:INT1 = -7\nT:INT3 = 0,20,0\n"},
                          Case{"-fn=5", "\nT:INT1 = -7\nT:INT3 = 10,0,0\n"}}) {
        ProgramRun result = fetch({"127.0.0.1", "T:INT3", c.option, "T:INT1"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, c.output) << c.option;
    }
}

TEST_F(Console, FetchVerboseBlockAndStatistics)
{
    const testsupport::IntercomTag str8 = gateway->describe("T:STR8");
    ASSERT_NE(str8.lastWriteTime, 0u);
    const std::string str8Block = "\n"
                                  "Name            : T:STR8\n"
                                  "Description     : A short text\n"
                                  "Type            : String\n"
                                  "Size            : 8\n"
                                  "Elements        : 1\n"
                                  "Attributes      : 0\n"
                                  "Groups          : 0\n"
                                  "Status          : 0\n"
                                  "Last read time  : " +
                                  std::to_string(str8.lastReadTime) + " " +
                                  (str8.lastReadTime ? ">>> " + asctimeText(str8.lastReadTime) : "\n") +
                                  "Last write time : " + std::to_string(str8.lastWriteTime) + " >>> " +
                                  asctimeText(str8.lastWriteTime) + "Read Counter    : " +
                                  std::to_string(str8.readCounter) + "\nWrite Counter   : " +
                                  std::to_string(str8.writeCounter) +
                                  "\n"
                                  "Value(s)        : AB      \n";
    const std::string flagsBlock = "\n"
                                   "Name            : T:FLAGS\n"
                                   "Description     : Attribute and group bits\n"
                                   "Type            : Integer\n"
                                   "Size            : 4\n"
                                   "Elements        : 1\n"
                                   "Attributes      : 0x5\n"
                                   "Groups          : 0x102\n"
                                   "Status          : 0\n"
                                   "Last read time  : 0 \n"
                                   "Last write time : 0 \n"
                                   "Read Counter    : 0\n"
                                   "Write Counter   : 0\n"
                                   "Value(s)        : 0\n";
    // Look-up: 9 + "T:STR8" and "T:FLAGS" with their NULs out, 2 + 3 + 2 x 125 in.
    // Read: 9 + 2 x 5 out, 2 + 3 + (1 + 8) + (1 + 4) in.
    const std::string stats = statistics(2, 4, 2, 255 + 19, 2, 24 + 19);

    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"127.0.0.1", "-v", "T:STR8", "T:FLAGS"}, "\n" + flagsBlock + str8Block + stats},
        {{"127.0.0.1", "-pv", "T:STR8", "-v", "T:FLAGS"}, "\n" + flagsBlock + str8Block + stats},
        // The later of -v and -pv decides the print mode; -v's statistics stay.
        {{"127.0.0.1", "-v", "T:STR8", "-pv", "T:FLAGS"}, "\n0\nAB      \n" + stats},
        {{"127.0.0.1", "-np", "T:STR8", "-s", "T:FLAGS"}, stats},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        ProgramRun result = fetch(c.args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(withoutTimes(result.out), c.output);
    }
}

TEST_F(Console, FetchNamesFromTheCommandLineOrTheListFileOrAll)
{
    testsupport::TempDir dir;
    dir.write("list.txt", "T:INT1\n\tT:NUM1  T:STR8\r\n");
    dir.write("empty.txt", " \n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"127.0.0.1", "-f=" + dir.file("list.txt")}, 0, "\nT:INT1 = -7\nT:NUM1 = 2.900000\nT:STR8 = AB      \n"},
        {{"127.0.0.1", "-f=" + dir.file("list.txt"), "T:INT3"}, 0, "\nT:INT3 = 10,20,30\n"},
        {{"127.0.0.1", "-f=" + dir.file("missing.txt")}, 1, "\nError: Cannot open file '" + dir.file("missing.txt") + "'\n"},
        {{"127.0.0.1", "-f=" + dir.path()}, 1, "\nError: Cannot open file '" + dir.path() + "'\n"},
        {{"127.0.0.1", "T:INT1", "T:NOSUCH"}, 3, "\nCannot find tag!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ProgramRun result = fetch(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.output);
    }

    // An empty list file, or none, reads every tag of the gateway.
    for (const std::string& file : {std::string("-f=") + dir.file("empty.txt"), std::string("-toc=1000")}) {
        ProgramRun result = fetch({"127.0.0.1", "-np", "-s", file});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out.rfind("\nRead " + std::to_string(allTags) + " tag(s) \n", 0), 0u) << result.out;
        result = fetch({"127.0.0.1", file});
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), allTags + 1);
        EXPECT_NE(result.out.find("\n" + bulkName(0) + " = 0\n" + bulkName(1) + " = 1\n"), std::string::npos);
    }
}

TEST_F(Console, FetchWithoutAConnectionSaysWhy)
{
    const uint16_t closed = testsupport::freeLoopbackPort(SOCK_STREAM);
    // A listener whose queue is full leaves further connections waiting.
    int full = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(full, 0), 0);
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(waiting.back(), reinterpret_cast<sockaddr*>(&address), length);
    }

    struct Case {
        std::vector<std::string> args;
        uint16_t port;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"127.0.0.1"}, closed, "Error: Cannot open connection to device 127.0.0.1 - 10061\n"},
        // The host comes first, whatever it looks like.
        {{"-s", "127.0.0.1"}, closed, "Error: Cannot open connection to device -s - 11001\n"},
        // A time-out has no error code.
        {{"127.0.0.1", "-toc=200"}, ntohs(address.sin_port), "Error: Cannot open connection to device 127.0.0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        ProgramRun result = run(KV3_POINTFETCH_PROGRAM, c.args, c.port);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, c.output);
    }
    for (int fd : waiting)
        close(fd);
    close(full);
}

// A gateway that closes the connection before it answers (a flooded service does
// so at once) leaves no connection to read tags over: that is told, not taken for
// tags it has not.
TEST_F(Console, FetchSaysAConnectionClosedBeforeTheTagsWereFoundIsLost)
{
    const std::regex lost("Error: Lost connection to device 127\\.0\\.0\\.1( - [0-9]+)?\n");
    struct Case {
        const char* what;
        FakeGateway::Script script;
    };
    const Case cases[] = {
        {"closed at once", [](int) {}},
        {"closed after the request", [](int fd) { readRequest(fd); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGateway fake(c.script, 2);  // the look-up is tried on a second connection
        ProgramRun result = run(KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "T:INT1"}, fake.port());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(std::regex_match(result.out, lost)) << result.out;
    }
}

TEST_F(Console, FetchLooksUpAgainOnANewConnectionWhenTheFirstExchangeFailed)
{
    // The first connection answers with a reply of length 0, which closes it; the
    // second answers the look-up and the read.
    int connection = 0;
    FakeGateway fake(
        [&connection](int fd) {
            readRequest(fd);
            if (connection++ == 0) {
                sendBytes(fd, Bytes{0, 0});
                waitForClose(fd);
                return;
            }
            Bytes lookUp{2, 0, 1};
            Bytes d = descriptor("A", 1, 4, 1);
            lookUp.insert(lookUp.end(), d.begin(), d.end());
            sendBytes(fd, replyFrame(lookUp));
            EXPECT_EQ(readRequest(fd), (Bytes{3, 0, 1, 1, 0, 0, 0, 0xFF}));
            sendBytes(fd, replyFrame(Bytes{3, 0, 1, 0, 0, 0, 0, 42}));
            waitForClose(fd);
        },
        2);
    ProgramRun result = run(KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "A", "-s"}, fake.port());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("\nA = 42\n\nRead 1 tag(s) \n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("Connection opened : 2\nConnection closed : 1\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Winsock errors    : 0\n"), std::string::npos) << result.out;
}

TEST_F(Console, FetchReadsATagOfMoreElementsThanADescriptorCounts)
{
    // The descriptor's element byte holds 255: that many values are read and printed.
    std::string wide = "WIDE:CMDSTAT = 0";
    for (int i = 1; i < 255; ++i)
        wide += "," + std::to_string(i);
    ProgramRun result = fetch({"127.0.0.1", "WIDE:CMDSTAT", "T:INT1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "\nT:INT1 = -7\n" + wide + "\n");

    // Element 254 alone: the others stay zero.
    std::string one = "WIDE:CMDSTAT = ";
    for (int i = 0; i < 255; ++i)
        one += std::string(i > 0 ? "," : "") + (i == 254 ? "254" : "0");
    result = fetch({"127.0.0.1", "-fn=254", "WIDE:CMDSTAT"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "\n" + one + "\n");
}

TEST_F(Console, FetchPrintsNoValueItDidNotReceive)
{
    // The look-up finds two tags; the read's reply holds one record where two were
    // asked for: the client refuses it, so pointfetch has no value to print.
    FakeGateway fake([](int fd) {
        readRequest(fd);
        Bytes lookUp{2, 0, 2};
        for (const Bytes& d : {descriptor("A", 1, 4, 1, 1), descriptor("B", 1, 4, 1, 2)})
            lookUp.insert(lookUp.end(), d.begin(), d.end());
        sendBytes(fd, replyFrame(lookUp));
        readRequest(fd);
        sendBytes(fd, replyFrame(Bytes{3, 0, 2, 0, 0, 0, 0, 42}));
        waitForClose(fd);
    });
    ProgramRun result = run(KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "A", "B"}, fake.port());
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.out, "\n\nError: Cannot read the values of 2 tag(s)\n");
}

TEST_F(Console, WatchPrintsEachCycleInNameOrderUntilStopped)
{
    ChildProcess watcher;
    watch(watcher, {"127.0.0.1", "T:STR8", "T:INT1", "T:STR8"}, "T:STR8 = AB\n");
    watcher.stop();
    // A name given twice is printed once; a String has no blanks after its text.
    const std::string cycle = "Reading tags!\nT:INT1 = -7\nT:STR8 = AB\n";
    EXPECT_EQ(watcher.output().rfind("Opening device 127.0.0.1\n" + cycle + cycle, 0), 0u) << watcher.output();
}

TEST_F(Console, WatchElementOptionAndQuietCycles)
{
    struct Case {
        std::vector<std::string> args;
        std::string cycle;
    };
    const std::vector<Case> cases = {
        {{"127.0.0.1", "T:NUM3", "T:INT1", "-fn=2"}, "Reading tags!\nT:INT1 = -7\nT:NUM3 = 3.500000\n"},
        {{"127.0.0.1", "T:NUM3", "-fn=7"}, "Reading tags!\nT:NUM3 = 1.500000\n"},
        {{"127.0.0.1", "T:NUM3", "-np"}, "Reading tags!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ChildProcess watcher;
        watch(watcher, c.args, c.cycle);
        watcher.stop();
        EXPECT_EQ(watcher.output().rfind("Opening device 127.0.0.1\n" + c.cycle + c.cycle, 0), 0u)
            << watcher.output();
    }
}

TEST_F(Console, WatchStatisticsGiveTheTagsFoundByTheLookup)
{
    ChildProcess watcher;
    watch(watcher, {"127.0.0.1", "T:INT1", "-s", "T:INT1"}, "Winsock errors");
    watcher.stop();
    const std::string out = withoutTimes(watcher.output());
    // The first report, after one look-up and one read.
    const std::string first = "Opening device 127.0.0.1\nReading tags!\nT:INT1 = -7\n" +
                              statistics(2, 4, 2, (5 + 250) + (5 + 5), 2, (9 + 14) + (9 + 5));
    EXPECT_EQ(out.rfind(first, 0), 0u) << out;
    // Every cycle's report gives the same number until the next connection.
    EXPECT_GE(watcher.count("Read 2 tag(s) \n"), 2u);
    EXPECT_EQ(watcher.count("Read "), watcher.count("Read 2 tag(s) \n"));
}

TEST_F(Console, WatchKeepsSayingItFindsNoTagsWhileTheConnectionLasts)
{
    ChildProcess watcher;
    watch(watcher, {"127.0.0.1", "T:NOSUCH"}, "Cannot find any tags!\n");
    watcher.stop();
    EXPECT_EQ(watcher.output().rfind("Opening device 127.0.0.1\n\nCannot find any tags!\n\nCannot find any tags!\n", 0),
              0u)
        << watcher.output();
    EXPECT_EQ(watcher.count("Opening device"), 1u);
}

// What the programs read reaches the user only through their output: one that
// cannot be written (a full disk, a pipe whose reader has gone) ends the run with
// a failure and the system's reason, the watch too, which would otherwise go on
// unseen. The time limits only bound a watch that never ends.
TEST_F(Console, AnOutputThatCannotBeWrittenEndsTheRunWithAFailure)
{
    // The program's output on a full disk, or on a pipe whose reader has closed it
    // (SIGPIPE at its default, as a shell leaves it); its exit code as the shell
    // gives it (128 + the signal that ended it).
    const std::string full = "exec timeout 120 \"$0\" \"$@\" > /dev/full";
    const std::string closedPipe = "import os, subprocess, sys\n"
                                   "r, w = os.pipe()\n"
                                   "os.close(r)\n"
                                   "code = subprocess.run(sys.argv[1:], stdout=w, timeout=120).returncode\n"
                                   "sys.exit(code if code >= 0 else 128 - code)\n";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        bool pipe;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "T:INT1"}, false, 5,
         "pointfetch: cannot write the output (No space left on device)\n"},
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "T:INT1", "-v"}, false, 5,
         "pointfetch: cannot write the output (No space left on device)\n"},
        {KV3_POINTWATCH_PROGRAM, {"127.0.0.1", "T:INT1"}, false, 1,
         "pointwatch: cannot write the output (No space left on device)\n"},
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1", "T:INT1"}, true, 5,
         "pointfetch: cannot write the output (Broken pipe)\n"},
        // Every tag: more than a buffer of output, which fails on its way.
        {KV3_POINTFETCH_PROGRAM, {"127.0.0.1"}, true, 5, "pointfetch: cannot write the output (Broken pipe)\n"},
        {KV3_POINTWATCH_PROGRAM, {"127.0.0.1", "T:INT1"}, true, 1,
         "pointwatch: cannot write the output (Broken pipe)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.pipe ? " to a closed pipe" : " to a full disk"));
        std::vector<std::string> argv{"sh", "-c", full, c.program};
        if (c.pipe)
            argv = {"/usr/bin/python3", "-c", closedPipe, c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProgramRun result =
            testsupport::runProgram(argv, "", {{"KV3_INTERCOM_PORT", std::to_string(gateway->port())}});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(ConsoleReconnect, WatchReconnectsAndLooksUpAgainWhenTheGatewayIsBack)
{
    TestGateway gateway;
    ASSERT_TRUE(gateway.start());
    ChildProcess watcher;
    ASSERT_TRUE(watcher.start(KV3_POINTWATCH_PROGRAM, {"127.0.0.1", "T:INT1"}, environment(gateway.port())));
    ASSERT_TRUE(watcher.waitFor("T:INT1 = -7\n")) << watcher.output();

    gateway.stop();
    ASSERT_TRUE(watcher.waitFor("Cannot connect to 127.0.0.1\n")) << watcher.output();
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(watcher.waitUntil([&](const std::string&) { return watcher.count("T:INT1 = -7\n") >= 2; }))
        << watcher.output();
    watcher.stop();

    const std::string& out = watcher.output();
    const size_t failed = out.find("Reading tags failed!\nOpening device 127.0.0.1\nCannot connect to 127.0.0.1\n");
    ASSERT_NE(failed, std::string::npos) << out;
    EXPECT_EQ(watcher.count("Reading tags failed!"), 1u) << out;
    EXPECT_NE(out.find("Opening device 127.0.0.1\nReading tags!\nT:INT1 = -7\n", failed), std::string::npos) << out;
}

}  // namespace
