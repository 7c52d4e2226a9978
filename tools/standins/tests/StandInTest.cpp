// The stand-ins of the maker's tools as processes, on a host table in a temporary
// directory: what they refuse (unknown hosts, another SSH port, paths outside the
// gateway's two directories, links, a credentials file others may read, archive
// entries that would leave the device directory), what they copy and record, the
// call log, and the fault files that drive the callers' failure paths. Their work
// on a running gateway is tested with gatewaysetup's target operations.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "RunProgram.h"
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
    testsupport::ProgramRun run(const std::string& tool, const std::vector<std::string>& args,
                                const std::string& ssh = "2200")
    {
        std::vector<std::string> argv = {std::string(STANDINS_DIR) + "/" + tool};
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

}  // namespace
