// The stand-ins of the maker's tools as processes, on a host table in a temporary
// directory: what they refuse (unknown hosts, another SSH port, paths outside the
// gateway's two directories, links, a credentials file others may read, archive
// entries that would leave the device directory, command lines they do not take),
// what they copy and record, the call log, the fault files that drive the callers'
// failure paths, which process zkreboot stops and when it has started one.
// pointstore and zkreboot work with the gateway program run here; the rest of their
// work on a running gateway is tested with gatewaysetup's target operations.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "AppRunner.h"
#include "ChildProcess.h"
#include "RunProgram.h"
#include "StandIn.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

struct Table {
    TempDir dir;
    std::vector<testsupport::EnvChange> env;

    Table()
    {
        dir.write("hosts/gw1/host.ini", "DEVICE_DIR=" + dir.path() + "device\nROOT=" + dir.path() +
                                            "root\nRSHELL_PORT=1\nSSH_PORT=2200\nCREDENTIALS=" + dir.path() +
                                            "credentials\n");
        dir.write("device/kvxconfig.prj", "KVX TAGNAME:Gw\r\n");
        dir.write("outside.txt", "secret");
        fs::create_directories(dir.path() + "root");
        fs::create_directories(dir.path() + "work");
        env = {{"KV3_HOSTS", dir.path() + "hosts"}, {"ZK_SSH_PORT", "2200"}, {"KV3_STANDIN_LOG", dir.path() + "log"},
               {"TMPDIR", dir.path()}};
    }
    /// Runs the tool, after the words of before ("taskset -c 0") when given.
    testsupport::ProgramRun run(const std::string& tool, const std::vector<std::string>& args,
                                const std::string& ssh = "2200", const std::vector<std::string>& before = {})
    {
        std::vector<std::string> argv = before;
        argv.push_back(std::string(STANDINS_DIR) + "/" + tool);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<testsupport::EnvChange> e = env;
        e[1].second = ssh;
        return testsupport::runProgram(argv, dir.path() + "work", e);
    }
};

TEST(StandIns, FilesStayInTheGatewaysDirectories)
{
    Table t;
    fs::create_symlink(t.dir.path() + "outside.txt", t.dir.path() + "device/link.txt");
    fs::create_directories(t.dir.path() + "root/var/www");
    fs::create_directory_symlink(t.dir.path(), t.dir.path() + "root/var/www/html");
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {"zkgetfile", {"gw1", "KV3/kvxconfig.prj", "got.prj", "-c"}, 0},
        {"zkgetfile", {"gw1", "KV3/../outside.txt", "got.txt"}, 1},
        {"zkgetfile", {"gw1", "KV3/link.txt", "got.txt"}, 1},             // a link out of the directory
        {"zkgetfile", {"gw1", "/etc/passwd", "got.txt"}, 1},
        {"zkgetfile", {"gw1", "KV3/", "got.txt"}, 1},
        {"zkputfile", {"gw1", "got.prj", "/var/www/html/downloads/a.prj"}, 1},  // html is a link
        {"zkputfile", {"gw1", "got.prj", "KV3/sub/../../x"}, 1},
        {"zkputfile", {"gw1", "got.prj", "KV3/copy.prj", "-c"}, 0},
        {"zkgetfile", {"gw2", "KV3/kvxconfig.prj", "got2.prj"}, 1},       // no such host
        {"zkgetfile", {"../hosts/gw1", "KV3/kvxconfig.prj", "got2.prj"}, 1},
    };
    for (const Case& c : cases) {
        auto r = t.run(c.tool, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.tool << " " << c.args[1] << " " << c.args[2] << ": " << r.err;
    }
    EXPECT_EQ(t.dir.read("work/got.prj"), "KVX TAGNAME:Gw\r\n");
    EXPECT_EQ(t.dir.read("device/copy.prj"), "KVX TAGNAME:Gw\r\n");
    EXPECT_FALSE(t.dir.exists("work/got.txt"));
    EXPECT_FALSE(t.dir.exists("work/got2.prj"));
    EXPECT_FALSE(t.dir.exists("downloads/a.prj"));
    // The SSH port must be the host's.
    EXPECT_EQ(t.run("zkgetfile", {"gw1", "KV3/kvxconfig.prj", "got3.prj"}, "22").exitCode, 1);
    EXPECT_EQ(t.run("zkgetfile", {"gw1", "KV3/kvxconfig.prj", "got3.prj"}, "2200").exitCode, 0);

    // Each call logged, one field an argument.
    std::string log = t.dir.read("log");
    EXPECT_NE(log.find("zkgetfile\tcwd=" + t.dir.path() + "work\tZK_SSH_PORT=2200\targ=gw1\targ=KV3/kvxconfig.prj\t"
                       "arg=got.prj\targ=-c\n"),
              std::string::npos)
        << log;
}

TEST(StandIns, CredentialsFirmwareAndFaultFiles)
{
    Table t;
    t.dir.write("credentials", "USER=engineer\nPASSWORD=demo\n");
    chmod(t.dir.file("credentials").c_str(), 0644);
    auto r = t.run("zkmbprint", {"gw1", "-f=2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("mode 0600"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    EXPECT_EQ(t.run("zkfirmware", {"gw1", "KV3main-v3.1.0"}).exitCode, 1);  // no image here
    t.dir.write("work/KV3main-v3.1.0", "image");
    EXPECT_EQ(t.run("zkfirmware", {"gw1", "KV3main-v3.1.0"}).exitCode, 0);
    t.dir.write("device/app.ini", "[CONFIG]\r\nREVISION=1.0.4\r\n");
    r = t.run("zkdevtype", {"gw1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Product   : KV3+ Intelligent HART Gateway\nFirmware  : KV3main-v3.1.0-linux\n"
                     "Templates : kvxtemplates-v1.0.4-linux\n");

    t.dir.write("hosts/gw1/fail-zkdevtype", "7\n");
    EXPECT_EQ(t.run("zkdevtype", {"gw1"}).exitCode, 7);
    fs::remove(t.dir.file("hosts/gw1/fail-zkdevtype"));
    t.dir.write("hosts/gw1/bad-zkdevtype", "garbage\n");
    r = t.run("zkdevtype", {"gw1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "garbage\n");
}

// What a tool prints is what the PC programs take from it (a map, a listing, a
// version): an output that cannot be written whole ends the tool with 1 and why.
TEST(StandIns, AnOutputThatCannotBeWrittenEndsWithAFailure)
{
    Table t;
    t.dir.write("device/app.ini", "[CONFIG]\r\nREVISION=1.0.4\r\n");
    t.dir.write("hosts/gw1/bad-pointenum", "Name            : SYS:A\n");
    const std::vector<std::string> toFull = {"sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"zkdevtype", {"gw1"}},
        {"pointenum", {"gw1", "-f=4"}},
    };
    for (const auto& [tool, args] : cases) {
        const auto r = t.run(tool, args, "2200", toFull);
        EXPECT_EQ(r.exitCode, 1) << tool;
        EXPECT_EQ(r.err, tool + ": cannot write the output (No space left on device)\n");
    }
}

TEST(StandIns, RestoreTakesOnlyPlainFiles)
{
    Table t;
    t.dir.write("src/app.ini", "[CONFIG]\r\nREVISION=2.0.0\r\n");
    t.dir.write("src/startup", "db -l\n");
    t.dir.write("sub/dir/x.ini", "x");
    fs::create_symlink("/etc/passwd", t.dir.path() + "src/passwd");
    auto pack = [&](const std::string& archive, const std::vector<std::string>& files, const std::string& from) {
        std::vector<std::string> argv = {"7za", "a", "-snl", t.dir.path() + "work/" + archive};
        argv.insert(argv.end(), files.begin(), files.end());
        auto r = testsupport::runProgram(argv, from);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    };
    pack("good.bin", {"app.ini", "startup"}, t.dir.path() + "src");
    pack("linked.bin", {"app.ini", "passwd"}, t.dir.path() + "src");
    pack("nested.bin", {"sub/dir/x.ini"}, t.dir.path());

    EXPECT_EQ(t.run("zkrestore", {"gw1", "linked"}).exitCode, 1);
    EXPECT_EQ(t.run("zkrestore", {"gw1", "nested"}).exitCode, 1);
    EXPECT_EQ(t.run("zkrestore", {"gw1", "missing"}).exitCode, 1);
    EXPECT_FALSE(t.dir.exists("device/app.ini"));  // nothing of a refused archive is installed
    EXPECT_EQ(t.run("zkrestore", {"gw1", "good"}).exitCode, 0);
    EXPECT_EQ(t.dir.read("device/app.ini"), "[CONFIG]\r\nREVISION=2.0.0\r\n");
    EXPECT_EQ(t.dir.read("device/startup"), "db -l\n");
    EXPECT_FALSE(t.dir.exists("device/passwd"));
    // Its scratch directory is gone.
    for (const auto& e : fs::directory_iterator(t.dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind("zkrestore.", 0), std::string::npos);
}

// zkrestore installs the whole configuration or none of it: a file it cannot
// install leaves every file of the device directory as it was, those it would have
// replaced before it and those it would have made.
TEST(StandIns, RestoreInstallsAllOrNothing)
{
    Table t;
    for (const char* name : {"a.ini", "b.ini", "c.ini"})
        t.dir.write(std::string("src/") + name, std::string("new ") + name);
    auto r = testsupport::runProgram({"7za", "a", t.dir.path() + "work/cfg.bin", "a.ini", "b.ini", "c.ini"},
                                     t.dir.path() + "src");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    struct Case {
        std::vector<std::string> oldFiles;  // in the device directory before
        std::string directory;              // the entry that is a directory there
    } cases[] = {
        {{"a.ini", "c.ini"}, "b.ini"},
        {{"b.ini"}, "c.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        fs::remove_all(t.dir.path() + "device");
        t.dir.write("device/kvxconfig.prj", "KVX TAGNAME:Gw\r\n");
        for (const std::string& name : c.oldFiles)
            t.dir.write("device/" + name, "old " + name);
        t.dir.write("device/" + c.directory + "/inside", "kept");
        std::set<std::string> before;
        for (const auto& e : fs::directory_iterator(t.dir.path() + "device"))
            before.insert(e.path().filename().string());

        r = t.run("zkrestore", {"gw1", "cfg"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Cannot install " + c.directory), std::string::npos) << r.err;
        std::set<std::string> after;
        for (const auto& e : fs::directory_iterator(t.dir.path() + "device"))
            after.insert(e.path().filename().string());
        EXPECT_EQ(after, before);
        for (const std::string& name : c.oldFiles)
            EXPECT_EQ(t.dir.read("device/" + name), "old " + name);
        EXPECT_EQ(t.dir.read("device/" + c.directory + "/inside"), "kept");
    }
    fs::remove_all(t.dir.path() + "device/c.ini");
    r = t.run("zkrestore", {"gw1", "cfg"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"a.ini", "b.ini", "c.ini"})
        EXPECT_EQ(t.dir.read(std::string("device/") + name), std::string("new ") + name);
}

// A bad command line is refused before the tool does anything: an unknown option,
// an argument too many (one holding a line break too), an option given twice, a
// number with more after it.
TEST(StandIns, BadCommandLinesAndDirectoriesEndWithAMessage)
{
    Table t;
    fs::create_directories(t.dir.path() + "device/sub");
    fs::create_directories(t.dir.path() + "work/dir");
    fs::create_directories(t.dir.path() + "hosts/gw3/host.ini");
    t.dir.write("work/local.prj", "local\r\n");
    t.dir.write("work/KV3main-v3.1.0", "image");
    t.dir.write("net.state", "KV3 00:1A:2B:00:00:01 10.0.0.1 255.0.0.0 10.0.0.254 10.0.0.254 Disabled\n");
    t.env.push_back({"KV3_NET_STATE", t.dir.path() + "net.state"});
    t.env.push_back({"KV3_COM_DIR", t.dir.path() + "com"});
    fs::create_directories(t.dir.path() + "com");
    // A gateway program that leaves a mark when zkreboot starts it.
    t.dir.write("gateway.sh", "#!/bin/sh\ntouch " + t.dir.file("started") + "\n");
    fs::permissions(t.dir.file("gateway.sh"), fs::perms::owner_all);
    t.dir.write("hosts/gw1/host.ini", testsupport::readFile(t.dir.file("hosts/gw1/host.ini")) +
                                          "GATEWAY=" + t.dir.file("gateway.sh") + "\nINTERCOM_PORT=1\n");
    struct Case {
        std::string tool;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"zkgetfile", {"gw1", "KV3/sub", "got.txt"}, "Cannot read"},
        {"zkgetfile", {"gw1", "KV3/kvxconfig.prj", "dir"}, "Cannot write file"},
        {"zkputfile", {"gw1", "dir", "KV3/put.prj"}, "Cannot read"},
        {"zkputfile", {"gw1", "/nonexistent", "KV3/new/dir/put.prj"}, "Cannot read"},
        {"zkputfile", {"gw1", "local.prj", "KV3/sub"}, "Cannot write file"},
        {"zkdevtype", {"gw3"}, "Unknown host gw3"},  // its host.ini is a directory
        {"zkgetfile", {"gw1", "KV3/kvxconfig.prj", "got.txt", "-cx"}, "unknown option -cx"},
        {"zkputfile", {"gw1", "local.prj", "KV3/put.prj", "-c=1"}, "unknown option -c=1"},
        {"zkreboot", {"gw1", "-s=60", "-wait"}, "unknown option -wait"},
        {"zkmbprint", {"gw1", "-f2"}, "unknown option -f2"},
        {"zkdevtype", {"gw1", "-"}, "unknown option -"},
        {"pointstore", {"gw1", "SYS:NAME", "x", "-fx=1"}, "unknown option -fx=1"},
        {"pointenum", {"gw1", "-f=4", "-all"}, "Usage: pointenum"},
        {"zknet2", {"10.0.0.1", "-dhcp", "-r", "-rx"}, "Usage: zknet2"},
        // An argument too many.
        {"zkreboot", {"gw1", "extra", "junk"}, "unexpected argument extra"},
        {"zkreboot", {"gw1", "a\nb"}, "unexpected argument a\\nb"},
        {"zkdevtype", {"gw1", "extra"}, "unexpected argument extra"},
        {"zkgetfile", {"gw1", "KV3/kvxconfig.prj", "got.txt", "more.txt"}, "unexpected argument more.txt"},
        {"zkputfile", {"gw1", "local.prj", "KV3/put.prj", "more.prj"}, "unexpected argument more.prj"},
        {"zkmbprint", {"gw1", "MBMAP1", "-f=2"}, "unexpected argument MBMAP1"},
        {"zkfirmware", {"gw1", "KV3main-v3.1.0", "now"}, "unexpected argument now"},
        {"zkrestore", {"gw1", "config", "now"}, "unexpected argument now"},
        {"pointstore", {"gw1", "SYS:NAME", "x", "y", "-f=0"}, "unexpected argument y"},
        {"pointenum", {"gw1", "gw2", "-f=4"}, "unexpected argument gw2"},
        {"zknet2", {"-s", "10.0.0.1"}, "unexpected argument 10.0.0.1"},
        {"zknet2", {"10.0.0.1", "10.0.0.2", "-dhcp", "-r"}, "unexpected argument 10.0.0.2"},
        {"zkvsp", {"COM1", "127.0.0.1", "more", "-p=772"}, "unexpected argument more"},
        {"loopscan", {"COM1", "COM2", "-rdl"}, "unexpected argument COM2"},
        // An option given twice.
        {"pointstore", {"gw1", "SYS:NAME", "x", "-f=0", "-f=5"}, "repeated option -f=5"},
        {"zkreboot", {"gw1", "-w", "-w"}, "repeated option -w"},
        {"zkreboot", {"gw1", "-s=10", "-s=20"}, "repeated option -s=20"},
        {"zkputfile", {"gw1", "local.prj", "KV3/put.prj", "-c", "-c"}, "repeated option -c"},
        {"pointenum", {"gw1", "-f=4", "-f=1"}, "repeated option -f=1"},
        {"zknet2", {"10.0.0.1", "-dhcp", "-r", "-r"}, "repeated option -r"},
        {"zknet2", {"10.0.0.1", "-ip=10.0.0.2", "-ip=10.0.0.3", "-netmask=255.0.0.0", "-gateway=10.0.0.254", "-r"},
         "repeated option -ip=10.0.0.3"},
        {"zkvsp", {"-g", "-g"}, "repeated option -g"},
        {"loopscan", {"COM1", "-rl=1", "-rl=2"}, "repeated option -rl=2"},
        // A number with more after it.
        {"zkreboot", {"gw1", "-s=10x"}, "-s= takes a whole number from 1 to 3600, not 10x"},
        {"zkreboot", {"gw1", "-s=10\n"}, "-s= takes a whole number from 1 to 3600, not 10\\n"},
        {"zkreboot", {"gw1", "-a=1x"}, "-a= takes a whole number"},
        {"zkmbprint", {"gw1", "-f=2;"}, "-f= takes a whole number"},
        {"pointstore", {"gw1", "SYS:NAME", "x", "-f=0x"}, "-f= takes a whole number"},
        {"pointenum", {"gw1", "-f=4x"}, "-f= takes a whole number"},
        {"zkvsp", {"COM1", "127.0.0.1", "-p=772x"}, "-p= takes a whole number"},
        {"loopscan", {"COM1", "-rl=1x"}, "-rl= takes a whole number"},
    };
    for (const Case& c : cases) {
        auto r = t.run(c.tool, c.args);
        std::string line = c.tool;
        for (const std::string& a : c.args)
            line += " " + a;
        EXPECT_EQ(r.exitCode, 1) << line << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << ": " << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
    // loopscan refuses a command line as the others do: why, then its usage.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"COM1", "-rl=1x"}, {"COM1", "COM2", "-rdl"}, {"COM1"}, {"COM1", "-rdl", "-rads"}, {"-rdl"},
             {"COM1", "-wrl=1"}}) {
        auto r = t.run("loopscan", args);
        EXPECT_EQ(r.exitCode, 1) << args.back();
        EXPECT_EQ(r.err.rfind("loopscan: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nUsage: loopscan <COM> "), std::string::npos) << r.err;
    }
    EXPECT_FALSE(t.dir.exists("work/got.txt"));
    EXPECT_FALSE(t.dir.exists("device/put.prj"));
    EXPECT_FALSE(t.dir.exists("device/new"));  // a failed read creates no directory
    EXPECT_FALSE(t.dir.exists("started"));
    EXPECT_FALSE(t.dir.exists("hosts/gw1/gateway.pid"));
    EXPECT_FALSE(t.dir.exists("hosts/gw1/firmware"));
    EXPECT_TRUE(fs::is_directory(t.dir.path() + "device/sub"));
    EXPECT_NE(t.dir.read("net.state").find("Disabled"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(t.dir.path() + "com"));
}

// A process of this test's own, ended with the test.
struct Sleeper {
    int pid = 0;
    Sleeper()
    {
        // Started by a shell that does not lead its group, setsid makes the sleep
        // lead a session of its own in the same process: the pid is the sleep's.
        auto r = testsupport::runProgram({"sh", "-c", "setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $!"});
        pid = std::atoi(r.out.c_str());
    }
    ~Sleeper()
    {
        if (pid > 1 && standin::processStartTime(pid))
            kill(pid, SIGKILL);
    }
    bool running() const { return standin::processStartTime(pid).has_value(); }
};

// The process group a zkreboot record names, ended with the test.
struct Recorded {
    std::string record;
    ~Recorded() { stop(); }
    std::optional<std::pair<int, unsigned long long>> read() const
    {
        std::istringstream in(testsupport::readFile(record));
        int pid = 0;
        unsigned long long start = 0;
        if (!(in >> pid >> start))
            return std::nullopt;
        return std::make_pair(pid, start);
    }
    void stop() const
    {
        auto r = read();
        if (r && standin::processStartTime(r->first) == r->second)
            kill(-r->first, SIGKILL);
    }
};

// gw1's gateway program made one that serves nothing: zkreboot without -w only
// starts it.
void serveNothing(Table& t)
{
    t.dir.write("gateway.sh", "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(t.dir.file("gateway.sh"), fs::perms::owner_all);
    t.dir.write("hosts/gw1/host.ini", testsupport::readFile(t.dir.file("hosts/gw1/host.ini")) +
                                          "GATEWAY=" + t.dir.file("gateway.sh") + "\n");
}

// zkreboot starts the gateway as a boot does, at time-sharing, also when a caller
// that stands for a machine of the network runs it at a real-time priority.
TEST(StandIns, RebootStartsTheGatewayAtTimeSharing)
{
    Table t;
    serveNothing(t);
    Recorded recorded{t.dir.file("hosts/gw1/gateway.pid")};
    bool realTime = false;
    int exitCode = -1;
    std::thread caller([&] {
        sched_param param{};
        param.sched_priority = KV3_OUTSIDE_PRIORITY;
        realTime = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
        exitCode = t.run("zkreboot", {"gw1"}).exitCode;
    });
    caller.join();
    if (!realTime)
        KV3_SKIP("no right to real-time scheduling");
    ASSERT_EQ(exitCode, 0);
    auto started = recorded.read();
    ASSERT_TRUE(started);
    EXPECT_EQ(sched_getscheduler(started->first), SCHED_OTHER);
    recorded.stop();
}

TEST(StandIns, RebootStopsOnlyTheGatewayItsRecordNames)
{
    Table t;
    serveNothing(t);
    Recorded recorded{t.dir.file("hosts/gw1/gateway.pid")};

    // The record of a gateway that ended, whose id another process took since: in
    // the old form (the id alone) or with the start time of the gateway.
    Sleeper sleeper;
    ASSERT_TRUE(sleeper.running());
    const unsigned long long sleeperStart = *standin::processStartTime(sleeper.pid);
    for (const std::string& stale :
         {std::to_string(sleeper.pid) + "\n", std::to_string(sleeper.pid) + " " + std::to_string(sleeperStart - 1)}) {
        t.dir.write("hosts/gw1/gateway.pid", stale);
        auto r = t.run("zkreboot", {"gw1", "-s=60", "-a=1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(sleeper.running()) << stale;
        auto started = recorded.read();
        ASSERT_TRUE(started);
        EXPECT_NE(started->first, sleeper.pid);
        EXPECT_EQ(standin::processStartTime(started->first), started->second);
        recorded.stop();
    }

    // The gateway it started is stopped by the next restart, its whole group. Each
    // start begins the gateway's log anew.
    t.dir.write("hosts/gw1/gateway.log", "the last gateway's output\n");
    ASSERT_EQ(t.run("zkreboot", {"gw1"}).exitCode, 0);
    EXPECT_EQ(t.dir.read("hosts/gw1/gateway.log"), "");
    auto first = recorded.read();
    ASSERT_TRUE(first);
    ASSERT_EQ(t.run("zkreboot", {"gw1"}).exitCode, 0);
    auto second = recorded.read();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_FALSE(standin::processStartTime(first->first) == first->second);
    EXPECT_EQ(standin::processStartTime(second->first), second->second);
    EXPECT_TRUE(sleeper.running());
    recorded.stop();

    // A program that cannot start is a failure with or without -w, and leaves no
    // record; the log of the gateway that ran before stays as it was.
    t.dir.write("hosts/gw1/gateway.log", "the last gateway's output\n");
    t.dir.write("not-a-program", "data");
    for (const std::string& program : {t.dir.file("missing"), t.dir.file("not-a-program")}) {
        t.dir.write("hosts/gw1/host.ini", "DEVICE_DIR=" + t.dir.path() + "device\nROOT=" + t.dir.path() +
                                              "root\nRSHELL_PORT=1\nSSH_PORT=2200\nGATEWAY=" + program + "\n");
        for (const std::vector<std::string>& args : {std::vector<std::string>{"gw1"}, {"gw1", "-s=1", "-w", "-a=1"}}) {
            auto r = t.run("zkreboot", args);
            EXPECT_EQ(r.exitCode, 1) << program << " " << args.size();
            EXPECT_NE(r.err.find("Cannot start " + program), std::string::npos) << r.err;
            EXPECT_FALSE(t.dir.exists("hosts/gw1/gateway.pid"));
            EXPECT_EQ(t.dir.read("hosts/gw1/gateway.log"), "the last gateway's output\n");
        }
    }
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(t.dir.path() + "hosts/gw1"))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"gateway.log", "host.ini"}));
}

// The last CPU this test may run on (the first is where load is put by hand), kept
// busy by three loops while it lives: a program run there with pinned() gets the
// CPU late, however idle the machine is.
struct BusyCpu {
    int cpu = 0;
    testsupport::ChildProcess loops;  // one process group, stopped whole
    BusyCpu()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &allowed))
                    cpu = c;
        const std::string loop = "while :; do :; done";
        EXPECT_TRUE(loops.start("/bin/sh",
                                {"-c", "exec taskset -c " + std::to_string(cpu) + " sh -c '(" + loop + ") & (" + loop +
                                           ") & " + loop + "'"},
                                {}, "/dev/null"));
    }
    std::vector<std::string> pinned() const { return {"taskset", "-c", std::to_string(cpu)}; }
};

// Whether a program started is decided by its exec alone: one that ends at once has
// started, however soon it ends; -w is what finds that it ended.
TEST(StandIns, RebootTakesAProgramThatExecutedAsStarted)
{
    Table t;
    t.dir.write("hosts/gw1/host.ini", testsupport::readFile(t.dir.file("hosts/gw1/host.ini")) + "GATEWAY=/bin/true\n");
    BusyCpu busy;
    for (int i = 0; i < 5; ++i) {
        auto r = t.run("zkreboot", {"gw1"}, "2200", busy.pinned());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    auto r = t.run("zkreboot", {"gw1", "-s=60", "-w", "-a=1"}, "2200", busy.pinned());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("gw1: the gateway ended before its remote shell answered"), std::string::npos) << r.err;
    EXPECT_FALSE(t.dir.exists("hosts/gw1/gateway.pid"));  // no record of a gateway that ended
}

// The process groups of the ids listed in a file, one a line, ended with the test.
struct GroupsListedIn {
    std::string file;
    std::vector<int> ids() const
    {
        std::vector<int> out;
        std::istringstream in(testsupport::readFile(file));
        for (int id = 0; in >> id;)
            out.push_back(id);
        return out;
    }
    ~GroupsListedIn()
    {
        for (int id : ids())
            if (id > 1)
                kill(-id, SIGKILL);
    }
};

// Whether a process of the group runs (one that ended and waits to be reaped does not).
bool groupRuns(int group)
{
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::optional<standin::ProcessStat> stat = standin::processStat(std::atoi(name.c_str()));
        if (stat && stat->group == group)
            return true;
    }
    return false;
}

// A gateway program that starts a listener on the remote shell port and ends,
// leaving it behind in its process group: zkreboot stops the group on the next
// restart though the process it recorded has ended, and stops it at once when it
// finds the gateway ended before its login screen.
TEST(StandIns, RebootStopsTheGroupOfAGatewayThatEnded)
{
    Table t;
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
    GroupsListedIn groups{t.dir.file("groups")};
    t.dir.write("gateway.sh", "#!/bin/sh\necho $$ >>" + groups.file + "\nsocat TCP-LISTEN:" + std::to_string(port) +
                                  ",bind=127.0.0.1,reuseaddr,fork EXEC:/bin/true </dev/null >/dev/null 2>&1 &\n");
    fs::permissions(t.dir.file("gateway.sh"), fs::perms::owner_all);
    t.dir.write("hosts/gw1/host.ini", "DEVICE_DIR=" + t.dir.path() + "device\nROOT=" + t.dir.path() +
                                          "root\nRSHELL_PORT=" + std::to_string(port) +
                                          "\nSSH_PORT=2200\nGATEWAY=" + t.dir.file("gateway.sh") + "\n");
    Recorded recorded{t.dir.file("hosts/gw1/gateway.pid")};
    auto r = t.run("zkreboot", {"gw1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto started = recorded.read();
    ASSERT_TRUE(started);
    ASSERT_TRUE(testsupport::waitUntil([&] { return standin::processStartTime(started->first) != started->second; },
                                     60000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::portListening(port); }, 60000));

    r = t.run("zkreboot", {"gw1", "-s=60", "-w", "-a=1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "gw1: the gateway ended before its remote shell answered (see " + t.dir.path() +
                         "hosts/gw1/gateway.log)\n");
    EXPECT_FALSE(t.dir.exists("hosts/gw1/gateway.pid"));
    ASSERT_EQ(groups.ids().size(), 2u);
    for (int id : groups.ids())
        EXPECT_FALSE(groupRuns(id)) << "the group of " << id << " still runs";
    EXPECT_FALSE(testsupport::portListening(port));
}

// A gateway program that ends at once, leaving behind a child that runs one program
// after another by exec: in the middle of an exec the child shows no environment.
// zkreboot keeps the record of each start, and each restart stops the group the
// last one left behind.
TEST(StandIns, RebootStopsTheGroupOfAChildInTheMiddleOfAnExec)
{
    Table t;
    GroupsListedIn groups{t.dir.file("groups")};
    t.dir.write("again.sh", "#!/bin/sh\nexec " + t.dir.file("again.sh") + "\n");
    t.dir.write("gateway.sh", "#!/bin/sh\necho $$ >>" + groups.file + "\n" + t.dir.file("again.sh") +
                                  " </dev/null >/dev/null 2>&1 &\n");
    for (const char* script : {"again.sh", "gateway.sh"})
        fs::permissions(t.dir.file(script), fs::perms::owner_all);
    t.dir.write("hosts/gw1/host.ini", testsupport::readFile(t.dir.file("hosts/gw1/host.ini")) +
                                          "GATEWAY=" + t.dir.file("gateway.sh") + "\n");
    Recorded recorded{t.dir.file("hosts/gw1/gateway.pid")};
    for (size_t round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        const auto r = t.run("zkreboot", {"gw1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(testsupport::waitUntil([&] { return groups.ids().size() == round; }, 60000));
        const std::vector<int> ids = groups.ids();
        if (round > 1) {
            EXPECT_FALSE(groupRuns(ids[round - 2])) << "the last start's group still runs";
        }
        const auto started = recorded.read();
        ASSERT_TRUE(started) << "the record of a group that runs was dropped";
        // The gateway program has ended: only its child is left in the group.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return standin::processStartTime(started->first) != started->second; }, 60000));
        ASSERT_TRUE(groupRuns(ids.back()));
    }
}

// When the gateway it started does not serve, -w ends with a message that says
// what became of it, and what the message says is so: a gateway that took the port
// and ended without a login screen ended (it is not waited for to the end), and one
// that did not serve in time is stopped.
TEST(StandIns, RebootSaysWhatBecameOfAGatewayThatDidNotServe)
{
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
    struct Case {
        std::string gateway;  // the script after its first line
        std::string seconds;
        std::string message;  // after "gw1"
    } cases[] = {
        {"exec socat TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr EXEC:/bin/true", "60",
         ": the gateway ended before its remote shell answered (see @hosts/gw1/gateway.log)\n"},
        {"exec sleep 60", "1", " did not start within 1 seconds; the gateway it started is stopped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gateway);
        Table t;
        GroupsListedIn groups{t.dir.file("groups")};
        t.dir.write("gateway.sh", "#!/bin/sh\necho $$ >" + groups.file + "\n" + c.gateway + "\n");
        fs::permissions(t.dir.file("gateway.sh"), fs::perms::owner_all);
        t.dir.write("hosts/gw1/host.ini", "DEVICE_DIR=" + t.dir.path() + "device\nROOT=" + t.dir.path() +
                                              "root\nRSHELL_PORT=" + std::to_string(port) +
                                              "\nSSH_PORT=2200\nGATEWAY=" + t.dir.file("gateway.sh") + "\n");
        auto r = t.run("zkreboot", {"gw1", "-s=" + c.seconds, "-w", "-a=1"});
        EXPECT_EQ(r.exitCode, 1);
        std::string message = c.message;
        if (const size_t at = message.find('@'); at != std::string::npos)
            message.replace(at, 1, t.dir.path());
        EXPECT_EQ(r.err, "gw1" + message);
        EXPECT_FALSE(t.dir.exists("hosts/gw1/gateway.pid"));
        ASSERT_EQ(groups.ids().size(), 1u);
        EXPECT_FALSE(groupRuns(groups.ids()[0])) << "the gateway it started still runs";
    }
}

// A process group that a test started through a file naming its leader, ended with
// the test.
struct GroupNamedIn {
    std::string file;
    ~GroupNamedIn()
    {
        const int pid = std::atoi(testsupport::readFile(file).c_str());
        if (pid > 1)
            kill(-pid, SIGKILL);
    }
};

// The gateway program holding only its name, as the zkreboot tests start it.
const char* const kNamedGateway =
    "[DATABASES]\nSYS\n[SYS]\nNAME=SYS\nDATA=SYSDATA\n[SYSDATA]\nNAME,TYPE=3,SZ=8,DESC=Gateway name,Demo\n";

// gw1's entry of the host table: program started on that gateway's directories,
// which serves its remote shell on port.
void hostStarting(Table& t, testsupport::GatewayProcess& gateway, uint16_t port, const std::string& program)
{
    t.dir.write("hosts/gw1/host.ini", "DEVICE_DIR=" + gateway.device().path() + "\nROOT=" + gateway.root().path() +
                                          "\nRSHELL_PORT=" + std::to_string(port) +
                                          "\nSSH_PORT=2200\nGATEWAY=" + program + "\n");
}

// zkreboot never reports a restart that did not happen. A gateway holds the host's
// remote shell port while the host's record names none (missing, empty, garbage, a
// process that ended): zkreboot says so and starts nothing. -w waits for the
// gateway it started to hold the port, not for any login screen on it.
TEST(StandIns, RebootStartsNothingWhileAnotherGatewayHoldsThePort)
{
    testsupport::GatewayProcess other(GATEWAY_PROGRAM, kNamedGateway, "ini -l master\ndb -l\n");
    const uint16_t port = other.rshellPort();
    ASSERT_TRUE(other.start(port)) << other.device().read("console.txt");
    Table t;
    hostStarting(t, other, port, GATEWAY_PROGRAM);
    Recorded recorded{t.dir.file("hosts/gw1/gateway.pid")};
    // The record of a process that ended: its id with a start time.
    const std::string ended = std::to_string(std::atoi(testsupport::runProgram({"sh", "-c", "echo $$"}).out.c_str()));
    for (const std::optional<std::string>& record :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("garbage\n"),
          std::optional<std::string>(ended + " 1234\n")}) {
        if (record)
            t.dir.write("hosts/gw1/gateway.pid", *record);
        else
            fs::remove(t.dir.file("hosts/gw1/gateway.pid"));
        const std::string label = record ? "'" + *record + "'" : "none";
        auto r = t.run("zkreboot", {"gw1", "-s=15", "-w", "-a=1"});
        EXPECT_EQ(r.exitCode, 1) << label;
        EXPECT_NE(r.err.find("Cannot restart gw1: its remote shell port " + std::to_string(port) +
                             " is taken by a process zkreboot did not start"),
                  std::string::npos)
            << label << ": " << r.err;
        EXPECT_FALSE(t.dir.exists("hosts/gw1/gateway.log")) << label;  // nothing was started
        EXPECT_EQ(t.dir.exists("hosts/gw1/gateway.pid") ? std::optional(t.dir.read("hosts/gw1/gateway.pid"))
                                                         : std::nullopt,
                  record);
        EXPECT_TRUE(testsupport::portAccepts(port)) << label;
        recorded.stop();
        fs::remove(t.dir.file("hosts/gw1/gateway.log"));
    }
    other.stop();

    // The port is free when zkreboot looks, and taken by another gateway while the
    // one it started comes up: the login screen on the port is not its gateway's.
    t.dir.write("late.sh", "#!/bin/sh\nsetsid " + std::string(GATEWAY_PROGRAM) +
                               " </dev/null >/dev/null 2>&1 &\necho $! >" + t.dir.file("late.pid") +
                               "\nexec sleep 60\n");
    fs::permissions(t.dir.file("late.sh"), fs::perms::owner_all);
    GroupNamedIn late{t.dir.file("late.pid")};
    fs::remove(t.dir.file("hosts/gw1/gateway.pid"));
    hostStarting(t, other, port, t.dir.file("late.sh"));
    auto r = t.run("zkreboot", {"gw1", "-s=60", "-w", "-a=1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "gw1: its remote shell port " + std::to_string(port) +
                         " is taken by a process zkreboot did not start; the gateway it started is stopped\n");
    // The gateway it started, which could not serve, is stopped and not recorded.
    EXPECT_FALSE(t.dir.exists("hosts/gw1/gateway.pid"));
}

// zkreboot with the gateway program: -w ends once the gateway it started holds the
// port, and the next restart stops that one.
TEST(StandIns, RebootWaitsForTheGatewayItStarted)
{
    testsupport::GatewayProcess gateway(GATEWAY_PROGRAM, kNamedGateway, "ini -l master\ndb -l\n");
    const uint16_t port = gateway.rshellPort();
    Table t;
    hostStarting(t, gateway, port, GATEWAY_PROGRAM);
    Recorded recorded{t.dir.file("hosts/gw1/gateway.pid")};
    std::optional<std::pair<int, unsigned long long>> previous;
    for (int i = 0; i < 2; ++i) {
        auto r = t.run("zkreboot", {"gw1", "-s=60", "-w", "-a=1"});
        ASSERT_EQ(r.exitCode, 0) << r.err << testsupport::readFile(t.dir.file("hosts/gw1/gateway.log"));
        auto started = recorded.read();
        ASSERT_TRUE(started);
        EXPECT_EQ(standin::processStartTime(started->first), started->second);
        EXPECT_TRUE(testsupport::portAccepts(port));
        if (previous) {
            EXPECT_NE(*started, *previous);
            EXPECT_FALSE(standin::processStartTime(previous->first) == previous->second);
        }
        previous = started;
    }
}

// pointstore against the gateway program's intercom service; pointfetch reads back.
TEST(StandIns, PointstoreWritesTheExactValue)
{
    const uint16_t intercom = testsupport::freeLoopbackPort(SOCK_STREAM);
    testsupport::GatewayProcess gateway(GATEWAY_PROGRAM,
                                        "[DATABASES]\nSYS\n[SYS]\nNAME=SYS\nDATA=SYSDATA\n[SYSDATA]\n"
                                        "NAME,TYPE=3,SZ=8,DESC=Gateway name,Demo\n"
                                        "SERIALNO,TYPE=1,DESC=Serial number,1001\n"
                                        "PV,TYPE=2,DESC=Primary variable,21.5\n"
                                        "MSG,TYPE=3,SZ=8,ELEM=2,DESC=Message\n"
                                        "LOCKED,TYPE=1,ATTR=1,DESC=Read only,7\n",
                                        "ini -l master\ndb -l\ninetd -p=" + std::to_string(intercom) + " intercom &\n");
    ASSERT_TRUE(gateway.start(intercom)) << gateway.device().read("console.txt");
    Table t;
    t.dir.write("hosts/gw1/host.ini", "DEVICE_DIR=" + gateway.device().path() + "\nROOT=" + gateway.root().path() +
                                          "\nINTERCOM_PORT=" + std::to_string(intercom) + "\n");
    // pointfetch's values of the tag (a String's text filled up to its size).
    auto fetch = [&](const std::string& tag) {
        auto r = testsupport::runProgram({POINTFETCH_PROGRAM, "127.0.0.1", tag}, "",
                                         {{"KV3_INTERCOM_PORT", std::to_string(intercom)}});
        const std::string head = "\n" + tag + " = ";
        return r.out.rfind(head, 0) == 0 ? r.out.substr(head.size()) : "(" + r.out + r.err + ")";
    };
    struct Case {
        std::string tag, value, element;
        int exitCode;
        std::string fetched;  // pointfetch's values after it
    } cases[] = {
        {"SYS:NAME", "a;db", "-f=0", 0, "a;db    \n"},
        {"SYS:NAME", "-5", "-f=0", 0, "-5      \n"},
        {"SYS:NAME", "'x' \"y\"", "-f=0", 0, "'x' \"y\" \n"},
        {"SYS:NAME", "", "-f=0", 0, "        \n"},
        {"SYS:NAME", "123456789", "-f=0", 1, "        \n"},  // longer than the tag
        {"SYS:NAME", "x", "-f=1", 1, "        \n"},          // no element 1
        {"SYS:SERIALNO", "-5", "-f=0", 0, "-5\n"},
        {"SYS:SERIALNO", "12abc", "-f=0", 1, "-5\n"},
        {"SYS:SERIALNO", "2147483648", "-f=0", 1, "-5\n"},
        {"SYS:PV", "-.25", "-f=0", 0, "-0.250000\n"},
        {"SYS:PV", "1e400", "-f=0", 1, "-0.250000\n"},
        {"SYS:MSG", "b;c", "-f=1", 0, "        ,b;c     \n"},
        {"SYS:MSG", "éééé", "-f=0", 0, "éééé,b;c     \n"},  // 8 bytes
        {"SYS:MSG", "ééééé", "-f=0", 1, "éééé,b;c     \n"},
        {"SYS:LOCKED", "1", "-f=0", 1, "7\n"},  // refused by the gateway
        {"SYS:NOSUCH", "1", "-f=0", 1, ""},
    };
    for (const Case& c : cases) {
        auto r = t.run("pointstore", {"gw1", c.tag, c.value, c.element});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.tag << " '" << c.value << "': " << r.err;
        EXPECT_EQ(r.err.empty(), c.exitCode == 0) << c.tag << " '" << c.value << "': " << r.err;
        if (!c.fetched.empty()) {
            EXPECT_EQ(fetch(c.tag), c.fetched) << c.tag << " '" << c.value << "'";
        }
    }
    // A String holds bytes: five two-byte characters do not fit eight.
    auto r = t.run("pointstore", {"gw1", "SYS:MSG", "ééééé", "-f=0"});
    EXPECT_EQ(r.err, "pointstore: SYS:MSG holds at most 8 bytes; the text has 10\n");
}

}  // namespace
