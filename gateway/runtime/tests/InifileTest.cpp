#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClassInifile.h"
#include "TestSupport.h"

namespace {

using Entries = std::map<std::string, std::string>;

class InifileTest : public ::testing::Test {
protected:
    // Each case gets a device directory of its own and a unique ini name.
    std::string uniqueName(const std::string& base)
    {
        static std::atomic<int> counter{0};
        return base + std::to_string(getpid()) + "_" + std::to_string(counter++);
    }

    void file(const std::string& name, const std::string& content) { dev.dir().write(name + ".ini", content); }

    // Loads name privately and checks that it holds exactly the entries given.
    void expectEntries(const std::string& name, const Entries& expected, const std::string& what)
    {
        Inifile ini(name, "test");
        EXPECT_EQ(ini.size(), expected.size()) << what << "\n" << dump(ini);
        for (const auto& [key, value] : expected)
            EXPECT_EQ(ini.getValue(key, "<absent>"), value) << what << " key " << key << "\n" << dump(ini);
    }

    static std::string dump(const Inifile& ini)
    {
        std::ostringstream out;
        ini.print(out);
        return out.str();
    }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
};

TEST_F(InifileTest, LineClassification)
{
    struct Case {
        const char* what;
        std::string content;
        Entries entries;
    };
    const Case cases[] = {
        {"sections and items, trailing comment", "[DB]\nINT=1\nNUM = 2 ; integer types\n",
         {{"DB:", ""}, {"DB:INT", "1"}, {"DB:NUM", "2"}}},
        {"items before a section are GLOBAL", "X=1\n[S]\nY=2\n",
         {{"GLOBAL:", ""}, {"GLOBAL:X", "1"}, {"S:", ""}, {"S:Y", "2"}}},
        {"automatic items; a comma before = makes the line a value", "[S]\na\nb\nc\nx,y=z\nk=v,w\n",
         {{"S:", ""}, {"S:~0000", "a"}, {"S:~0001", "b"}, {"S:~0002", "c"}, {"S:~0003", "x,y=z"},
          {"S:k", "v,w"}}},
        {"sections merge and count on", "[S]\na\n[T]\nb\n[S]\nc\n",
         {{"S:", ""}, {"T:", ""}, {"S:~0000", "a"}, {"T:~0000", "b"}, {"S:~0001", "c"}}},
        {"comment lines; a tab line is an empty automatic item", "\n\r\n;c=1\n*c=1\n c=1\n\t\n",
         {{"GLOBAL:", ""}, {"GLOBAL:~0000", ""}}},
        {"cleaning of key and value", "K =  7  ; seven\nT=a\tb\nU=a b \r\nV=x\ry\n",
         {{"GLOBAL:", ""}, {"GLOBAL:K", "7"}, {"GLOBAL:T", "ab"}, {"GLOBAL:U", "a b"}, {"GLOBAL:V", "x"}}},
        {"empty value", "K=\n", {{"GLOBAL:", ""}, {"GLOBAL:K", ""}}},
        {"section names are not trimmed", "[ A ]\nx=1\n[A]\ny=2\n",
         {{" A :", ""}, {" A :x", "1"}, {"A:", ""}, {"A:y", "2"}}},
        {"[ without ] is ignored, text behind ] too", "[B\nz=1\n[S]junk\r\nk=v\r\n",
         {{"GLOBAL:", ""}, {"GLOBAL:z", "1"}, {"S:", ""}, {"S:k", "v"}}},
        {"a section with a colon is its own prefix", "[L0:]\nX=1\n", {{"L0:", ""}, {"L0:X", "1"}}},
        {"last line without line feed", "a=1\nb=2", {{"GLOBAL:", ""}, {"GLOBAL:a", "1"}, {"GLOBAL:b", "2"}}},
        {"later values replace earlier ones", "a=1\na=2\n", {{"GLOBAL:", ""}, {"GLOBAL:a", "2"}}},
        {"case matters", "[s]\nk=1\n[S]\nK=2\n", {{"s:", ""}, {"s:k", "1"}, {"S:", ""}, {"S:K", "2"}}},
        {"a ; line inside a value ends it", "a=x;y=z\n", {{"GLOBAL:", ""}, {"GLOBAL:a", "x"}}},
    };
    for (const Case& c : cases) {
        std::string name = uniqueName("cls");
        file(name, c.content);
        expectEntries(name, c.entries, c.what);
    }
}

TEST_F(InifileTest, GlobalKeysAndDefaults)
{
    file("g", "X=1\nE=\n");
    Inifile ini("g", "test");
    EXPECT_EQ(ini.getValue("X", "d"), "1");
    EXPECT_EQ(ini.getValue("GLOBAL:X", "d"), "1");
    EXPECT_EQ(ini.getValue("E", "d"), "");  // present but empty: not the default
    EXPECT_EQ(ini.getValue("Y", "d"), "d");
    EXPECT_EQ(ini.getValue("S:X"), "");
}

TEST_F(InifileTest, IncludeWithParameters)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // "main" is the one loaded
        Entries entries;
    };
    const Case cases[] = {
        {"parameters fill placeholders; the includer keeps its section",
         {{"main", "[M]\n#include inc.ini(1,HART1)\nafter=x\n"},
          {"inc", "g={$P0}\n[L{$P0}]\nname={$P1}\nraw={$P 1 junk}\n"}},
         {{"M:", ""}, {"M:after", "x"}, {"GLOBAL:", ""}, {"GLOBAL:g", "1"}, {"L1:", ""}, {"L1:name", "HART1"},
          {"L1:raw", "HART1"}}},
        {"placeholders of a file loaded by name, or included without a list, stay",
         {{"main", "v={$P0}\n#include inc.ini\n"}, {"inc", "[I]\nw={$P0}\n"}},
         {{"GLOBAL:", ""}, {"GLOBAL:v", "{$P0}"}, {"I:", ""}, {"I:w", "{$P0}"}}},
        {"parameters pass into nested include lines",
         {{"main", "#include a.ini(X)\n"}, {"a", "#include b.ini({$P0}Y, Z)\n"}, {"b", "[B]\nv={$P0}\nw={$P1}\n"}},
         {{"B:", ""}, {"B:v", "XY"}, {"B:w", "Z"}}},
        {"empty parameters count, an empty last one does not",
         {{"main", "#include inc.ini(,B,)\n"}, {"inc", "[I]\na=[{$P0}]\nb={$P1}\nc={$P2}\n"}},
         {{"I:", ""}, {"I:a", "[]"}, {"I:b", "B"}, {"I:c", "{$P2}"}}},
        {"placeholders that cannot be replaced stay",
         {{"main", "#include inc.ini(A)\n"}, {"inc", "[I]\na={$Px}{$P0}\nb={$P7}\nc={$P0\n"}},
         {{"I:", ""}, {"I:a", "{$Px}A"}, {"I:b", "{$P7}"}, {"I:c", "{$P0"}}},
        {"a replaced parameter holding a placeholder is replaced in turn",
         {{"main", "#include inc.ini({$P1},two)\n"}, {"inc", "[I]\na={$P0}\n"}}, {{"I:", ""}, {"I:a", "two"}}},
        {"bad include lines load nothing",
         {{"main", "#include  inc.ini\n#include inc\n#include .ini\nk=1\n"}, {"inc", "x=1\n"}},
         {{"GLOBAL:", ""}, {"GLOBAL:k", "1"}}},
        {"a missing included file adds nothing", {{"main", "[S]\n#include nosuch.ini\nk=1\n"}},
         {{"S:", ""}, {"S:k", "1"}}},
        {"an included file numbers on from the includer's count",
         {{"main", "[S]\na\n#include inc.ini\nb\n"}, {"inc", "c\n[T]\nx\n"}},
         {{"S:", ""}, {"S:~0000", "a"}, {"GLOBAL:", ""}, {"GLOBAL:~0001", "c"}, {"T:", ""}, {"T:~0000", "x"},
          {"S:~0001", "b"}}},
        {"after an include the includer numbers on from its own section's count",
         {{"main", "[D]\nFIRST,TYPE=1,1\nSECOND,TYPE=1,2\n#include extra.ini\nTHIRD,TYPE=1,3\n"},
          {"extra", "[EXTRA]\nopt=1\nx\n"}},
         {{"D:", ""}, {"D:~0000", "FIRST,TYPE=1,1"}, {"D:~0001", "SECOND,TYPE=1,2"}, {"D:~0002", "THIRD,TYPE=1,3"},
          {"EXTRA:", ""}, {"EXTRA:opt", "1"}, {"EXTRA:~0000", "x"}}},
        {"an included file that enters the includer's section adds to its items",
         {{"main", "[DB]\nSYS\n#include loop.ini(0)\n#include loop.ini(1)\nEND\n"}, {"loop", "[DB]\nL{$P0}\n"}},
         {{"DB:", ""}, {"DB:~0000", "SYS"}, {"DB:~0001", "L0"}, {"DB:~0002", "L1"}, {"DB:~0003", "END"}}},
        {"include files in a folder of the device directory",
         {{"main", "#include sub/inc.ini\n"}, {"sub/inc", "[I]\nk=1\n"}}, {{"I:", ""}, {"I:k", "1"}}},
    };
    for (const Case& c : cases) {
        for (const auto& [name, content] : c.files)
            file(name, content);
        expectEntries("main", c.entries, c.what);
    }
}

// Faults that must end with a clear message instead of recursing without end.
TEST_F(InifileTest, IncludeCyclesAndDepthEndWithAMessage)
{
    file("self", "a=1\n#include self.ini\n");
    expectEntries("self", {{"GLOBAL:", ""}, {"GLOBAL:a", "1"}}, "self include");
    EXPECT_TRUE(log.contains("Inifile self: include cycle at self.ini"));

    file("ca", "[A]\nk=1\n#include cb.ini\n");
    file("cb", "[B]\nk=2\n#include ca.ini\n");
    expectEntries("ca", {{"A:", ""}, {"A:k", "1"}, {"B:", ""}, {"B:k", "2"}}, "a -> b -> a");
    EXPECT_TRUE(log.contains("Inifile ca: include cycle at ca.ini"));

    // The same file with other parameters is the same cycle.
    file("cp", "v{$P0}=1\n#include cp.ini({$P0}x)\n");
    file("cpmain", "#include cp.ini(x)\n");
    expectEntries("cpmain", {{"GLOBAL:", ""}, {"GLOBAL:vx", "1"}}, "self include with parameters");

    // A long chain of distinct files stops at the depth limit.
    for (int i = 0; i < 25; ++i)
        file("d" + std::to_string(i), "k" + std::to_string(i) + "=1\n#include d" + std::to_string(i + 1) + ".ini\n");
    Inifile deep("d0", "test");
    EXPECT_EQ(deep.getValue("k16", "-"), "1");
    EXPECT_EQ(deep.getValue("k17", "-"), "-");
    EXPECT_TRUE(log.contains("Inifile d0: includes nested too deep at d17.ini"));
}

TEST_F(InifileTest, PlaceholderThatReproducesItselfEndsWithAMessage)
{
    file("main", "#include inc.ini({$P0}, a{$P1})\n");
    file("inc", "[I]\nok=1\nloop={$P0}\ngrow={$P1}\nafter=2\n");
    expectEntries("main", {{"I:", ""}, {"I:ok", "1"}, {"I:after", "2"}}, "self-reproducing placeholders");
    EXPECT_TRUE(log.contains("Inifile main: placeholder loop in inc.ini, line skipped"));
}

TEST_F(InifileTest, IncludeNamesStayInsideTheDeviceDirectory)
{
    // A file beside the device directory, reachable with "..".
    dev.root().write("secret.ini", "[SECRET]\nk=1\n");
    std::string root = dev.root().path();
    std::string sibling = root.substr(0, root.size() - 1);
    sibling = sibling.substr(sibling.rfind('/') + 1);
    file("main", "#include ../" + sibling + "/secret.ini\n#include " + root + "secret.ini\n#include sub/../x.ini\nk=2\n");
    expectEntries("main", {{"GLOBAL:", ""}, {"GLOBAL:k", "2"}}, "escaping include names");
    EXPECT_TRUE(log.contains("Inifile main: invalid file name ../" + sibling + "/secret"));
    EXPECT_TRUE(log.contains("Inifile main: invalid file name " + root + "secret"));
}

TEST_F(InifileTest, ComputedValues)
{
    struct Case {
        const char* line;
        const char* value;  // of key V in section S
    };
    const Case cases[] = {
        {"V=1+2", "3"},
        {"V=1+1,abc, 2*2", "2,abc,4"},
        {"V=1+1, abc", "2, abc"},
        {"V=a,b,", "a,b,"},                    // no operator: never rewritten
        // In a list, a named field keeps its name; a single field is one expression.
        {"V=NAME=P1,DESC=Loop-1", "NAME=P1,DESC=-1"},
        {"V=X,TYPE=1,ELEM=1+2,ELEM2 = -3,A==1,B<=2,5", "X,TYPE=1,ELEM=3,ELEM2 =-3,A==1,1,5"},
        {"V=DESC=A-B", "0"},
        {"V=2013-01-05", "2007"},
        {"V=Loop-1 device", "Loop-1 device"},  // rejected by the parser: stays
        {"V=5!+0", "5!+0"},
        {"V=5!", "5!"},                        // no operator character at all
        {"V=5! + 0", "120"},
        {"V=sqrt(16)", "sqrt(16)"},
        {"V=sqrt(16)*1", "4"},
        {"V=FOO(3)+1", "1"},
        {"V=x=2+3", "5"},
        {"V=~5", "~5"},
        {"V=1/0", "INF"},
        {"V=2*1E10", "2E+10"},
    };
    for (const Case& c : cases) {
        std::string name = uniqueName("cv");
        file(name, std::string("[S]\n") + c.line + "\n");
        Inifile ini(name, "test");
        EXPECT_EQ(ini.getValue("S:V", "<absent>"), c.value) << c.line;
    }

    std::string longField = "1+" + std::string(300, '1');
    file("long", "[S]\nV=" + longField + ",1+1\n");
    EXPECT_EQ(Inifile("long", "test").getValue("S:V"), longField + ",2");
}

TEST_F(InifileTest, References)
{
    file("refs",
         "[S]\nA=2\nB=$(S:A)*3\nC=$(S:NONE)+1\nD=$(A)+1\nE=$(S:A)$(S:A)\nF=x $(S:A) $(S:NONE) $(S:A)\n"
         "G=$(S:H)\nH=$(S:A)+1\n"
         "[T]\nA=$(T:B)*2\nB=1+1\n"
         "[U]\nB=$(U:A)*2\nA=1+1\n");
    Inifile ini("refs", "test");
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"S:B", "6"},
        {"S:C", "$(S:NONE)+1"},          // unknown reference: stays, and is no expression
        {"S:D", "$(A)+1"},               // no section in the key: no GLOBAL assumed
        {"S:E", "22"},
        {"S:F", "x 2 $(S:NONE) $(S:A)"},  // the first unknown reference stops the rest
        {"S:G", "3"},                    // references in referenced text are followed
        {"T:A", "3"},                    // computed first from the raw 1+1*2
        {"U:B", "4"},                    // the referenced entry was computed first
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.getValue(c.key), c.value) << c.key;
}

TEST_F(InifileTest, ReferenceLoopsEndWithAMessage)
{
    std::string content = "[S]\nSELF=$(S:SELF)x\nP=$(S:Q)\nQ=$(S:P)\nOK=$(S:N)+1\nN=1\n[W]\nA00=ha\n";
    // Each entry doubles the one before: without a bound this would take 2^40 bytes.
    for (int i = 1; i <= 40; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "A%02d=$(W:A%02d)$(W:A%02d)\n", i, i - 1, i - 1);
        content += line;
    }
    file("loops", content);
    Inifile ini("loops", "test");
    EXPECT_EQ(ini.getValue("S:SELF"), "$(S:SELF)x");
    EXPECT_EQ(ini.getValue("S:P"), "$(S:Q)");
    EXPECT_EQ(ini.getValue("S:Q"), "$(S:P)");
    EXPECT_EQ(ini.getValue("S:OK"), "2");
    EXPECT_EQ(ini.getValue("W:A02"), "hahahaha");
    EXPECT_EQ(ini.getValue("W:A40"), "$(W:A39)$(W:A39)");
    EXPECT_TRUE(log.contains("Inifile loops: reference loop or value too long in S:SELF = $(S:SELF)x"));
    EXPECT_TRUE(log.contains("Inifile loops: reference loop or value too long in W:A40"));
}

// The definitions file written at start-up, included by a configuration.
TEST_F(InifileTest, DefinitionsFileWrittenAndIncluded)
{
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> defs = {
        {"DB", {{"INT", 1}, {"NUM", 2}, {"STR", 3}, {"NVR", 2}, {"RO", 1}, {"BACKUP", 4}, {"ONLINE", 1},
                {"FAILED", 2}, {"URANGE", 4}, {"ORANGE", 8}}},
        {"HART", {{"REV5", 5}, {"REV6", 6}, {"REV7", 7}, {"INT", 1}, {"NUM", 2}, {"STR", 3}, {"LATIN", 16},
                  {"WRITE", 32}, {"CFGUP", 64}, {"NOCOPY", 128}, {"CMDTRIG", 256}, {"INDEX", 512},
                  {"CMDMASK", 16}}},
        {"MODBUS", {{"SZ16", 2}, {"SZ32", 4}, {"SZ64", 8}, {"INT16", 0}, {"INT32", 1}, {"FLOAT", 2},
                    {"DOUBLE", 3}, {"STRING", 4}, {"NORMAL", 0}, {"STRICT", 1}, {"SB", 2}, {"SW", 4}, {"SL", 8}}},
        {"SERIAL", {{"RS232", 0}, {"RS422", 1}, {"RS485", 2}, {"NOPARITY", 0}, {"ODDPARITY", 1},
                    {"EVENPARITY", 2}}},
        {"FIMPORTS", {{"MODEM", 0}, {"MODBUS", 1}}},
        {"OPERMODES", {{"GATEWAY", 0}, {"BRIDGE-S", 1}, {"BRIDGE-C", 2}, {"MULTIPLEXER", 3}}},
    };
    file("defs", "[OLD]\nstale=1\n");
    {
        Inifile ini("defs", "System Definitions");
        EXPECT_EQ(ini.getValue("OLD:stale"), "1");
        ini.empty();
        for (const auto& [section, items] : defs)
            for (const auto& [key, value] : items)
                ini.addEntry(section, key, std::to_string(value));
        EXPECT_EQ(ini.size(), 48u + defs.size());
        EXPECT_TRUE(ini.write());
    }
    std::string written = dev.dir().read("defs.ini");
    EXPECT_EQ(written.find("[OLD]"), std::string::npos);
    EXPECT_EQ(written.substr(0, 17), "[DB]\nBACKUP=4\nFAI");
    EXPECT_NE(written.find("[OPERMODES]\nBRIDGE-C=2\nBRIDGE-S=1\nGATEWAY=0\nMULTIPLEXER=3\n[SERIAL]\n"),
              std::string::npos);

    file("master",
         "#include defs.ini\n[DB]\nTYPE=$(DB:NUM)\nFLAGS=$(HART:WRITE)|$(HART:NUM)\n"
         "CONV=$(MODBUS:FLOAT)+$(MODBUS:SW)\nMODE=$(OPERMODES:BRIDGE-S)\nLIST=T1,$(DB:STR),$(DB:RO)|$(DB:BACKUP)\n");
    Inifile master("master", "test");
    EXPECT_EQ(master.getValue("DB:TYPE"), "2");
    EXPECT_EQ(master.getValue("DB:FLAGS"), "34");
    EXPECT_EQ(master.getValue("DB:CONV"), "6");
    EXPECT_EQ(master.getValue("DB:MODE"), "1");
    EXPECT_EQ(master.getValue("DB:LIST"), "T1,3,5");
    EXPECT_EQ(master.getValue("SERIAL:EVENPARITY"), "2");
}

TEST_F(InifileTest, WriteBack)
{
    Inifile ini(uniqueName("wb"), "test");
    ini.addEntry("DB", "INT", "1");
    ini.addEntry("GLOBAL:", Inifile::createItem(0), "x");
    ini.addEntry("GLOBAL", "EMPTY", "");
    ASSERT_TRUE(ini.write());
    // The empty item comes back as a section line and is lost as an item.
    EXPECT_EQ(dev.dir().read(ini.getName() + ".ini"), "[DB]\nINT=1\n[GLOBAL]\n[GLOBAL]\nx\n");

    Inifile back(ini.getName(), "test");
    EXPECT_EQ(back.size(), 4u);
    EXPECT_EQ(back.getValue("DB:INT"), "1");
    EXPECT_EQ(back.getValue("GLOBAL:~0000"), "x");

    Inifile outside("../outside", "test");
    EXPECT_FALSE(outside.write());
    EXPECT_FALSE(dev.root().exists("outside.ini"));

    // A socket takes no file: it stays, and the log says why.
    Inifile onSocket(uniqueName("socket"), "test");
    onSocket.addEntry("DB", "INT", "1");
    const std::string socket = dev.dir().file(onSocket.getName() + ".ini");
    ASSERT_TRUE(testsupport::makeSocketFile(socket));
    EXPECT_FALSE(onSocket.write());
    EXPECT_TRUE(log.contains("Inifile " + onSocket.getName() + ": Cannot write " + socket +
                             ": not a file, a device or a pipe"));
    struct stat st {};
    ASSERT_EQ(lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// A write killed in the middle (here by the file size limit's signal, at the first
// byte beyond it) keeps the earlier file whole; the next write of that file removes
// the leftover temporary file and replaces the file.
TEST_F(InifileTest, AKilledWriteKeepsTheEarlierFileAndItsLeftoverGoesWithTheNextWrite)
{
    const std::string name = uniqueName("kill");
    const std::string earlier = "[DB]\nINT=1\n";
    dev.dir().write(name + ".ini", earlier);
    Inifile ini(name, "test");
    ini.empty();
    for (int i = 0; i < 200; ++i)
        ini.addEntry("BIG", "KEY" + std::to_string(i), std::string(40, 'v'));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        const rlimit small{1024, 1024};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(SIGXFSZ, SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &small);
        ini.write();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    EXPECT_EQ(dev.dir().read(name + ".ini"), earlier);
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dev.dir().path()))
            if (entry.path().filename().string().rfind(name + ".ini~kv3tmp", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    };
    ASSERT_EQ(leftovers().size(), 1u);

    ASSERT_TRUE(ini.write());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(log.contains("Inifile " + name + ": Removed unfinished save " + dev.dir().file(name + ".ini~kv3tmp")));
    EXPECT_NE(dev.dir().read(name + ".ini").find("KEY199=" + std::string(40, 'v') + "\n"), std::string::npos);
}

// The file a link names is written, and keeps its mode; the link stays.
TEST_F(InifileTest, WriteKeepsTheLinkAndTheModeOfTheFile)
{
    const std::string name = uniqueName("linked");
    dev.root().write("conf/" + name + ".ini", "[DB]\nINT=1\n");
    ASSERT_EQ(chmod(dev.root().file("conf/" + name + ".ini").c_str(), 0444), 0);
    const std::string link = dev.dir().file(name + ".ini");
    const std::string target = dev.root().file("conf/" + name + ".ini");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    Inifile ini(name, "test");
    ini.addEntry("DB", "NUM", "2");
    ASSERT_TRUE(ini.write());
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    EXPECT_EQ(testsupport::readFile(target), "[DB]\nINT=1\nNUM=2\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Keys read out of order, a key given again (in the file and by addEntry) and values
// long and short: the entries print in key order with the last value of each key.
TEST_F(InifileTest, RepeatedKeysKeepTheLastValueInKeyOrder)
{
    Entries model{{"S:", ""}, {"Z:", ""}};
    std::string text = "[Z]\nKEY=first\nREF=$(S:K150)\n[S]\n";
    for (int i = 299; i >= 0; --i) {
        std::string key = "K" + std::string(i < 100 ? "0" : "") + std::string(i < 10 ? "0" : "") + std::to_string(i);
        text += key + "=v" + std::to_string(i) + "\n";
        model["S:" + key] = "v" + std::to_string(i);
    }
    const std::string longValue(300, 'x');
    text += "K150=" + longValue + "\n[Z]\nKEY=second\n";
    model["S:K150"] = longValue;
    model["Z:KEY"] = "second";
    model["Z:REF"] = longValue;
    file("rk", text);

    Inifile ini("rk", "test");
    ini.addEntry("S", "K007", "short");
    ini.addEntry("A", "first", "1");
    model["S:K007"] = "short";
    model["A:first"] = "1";
    model["A:"] = "";

    std::string expected;
    for (const auto& [key, value] : model)
        expected += key + std::string(key.size() < 40 ? 40 - key.size() : 0, ' ') + ": " + value + "\r\n";
    EXPECT_EQ(dump(ini), expected);
    EXPECT_EQ(ini.size(), model.size());
    EXPECT_EQ(ini.getValue("S:K150"), longValue);
}

TEST_F(InifileTest, PrintLayouts)
{
    file("pr", "[DB]\nINT=1\nvalue only\n");
    Inifile ini("pr", "test");
    std::ostringstream out;
    ini.print(out);
    EXPECT_EQ(out.str(), std::string("DB:") + std::string(37, ' ') + ": \r\n" + "DB:INT" + std::string(34, ' ') +
                             ": 1\r\n" + "DB:~0000" + std::string(32, ' ') + ": value only\r\n");

    std::string a = uniqueName("pa"), b = uniqueName("pb");
    Inifile::Ptr pa = Inifile::create(a, "first file");
    Inifile::Ptr pb = Inifile::create(b, "second");
    std::ostringstream table;
    Inifile::printTable(table);
    std::string expected = a + std::string(20 - a.size(), ' ') + ": first file\r\n" + b +
                           std::string(20 - b.size(), ' ') + ": second\r\n";
    EXPECT_NE(table.str().find(expected), std::string::npos) << table.str();
    Inifile::unload(a);
    Inifile::unload(b);
}

TEST_F(InifileTest, StaticHelpers)
{
    EXPECT_EQ(Inifile::createItem(7), "~0007");
    EXPECT_EQ(Inifile::createItem(12), "~0012");
    EXPECT_EQ(Inifile::createItem(12345), "~12345");
    EXPECT_EQ(Inifile::createKey("DB", "INT"), "DB:INT");
    EXPECT_EQ(Inifile::createKey("L0:", "X"), "L0:X");

    struct FieldCase {
        const char* text;
        std::vector<std::string> fields;
    } fieldCases[] = {
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {",", {""}},
        {" a , b", {" a ", " b"}},
        {"a\tb,c;d,e", {"ab", "c"}},
        {"a,b\r,c", {"a", "b"}},
        {"", {}},
    };
    for (auto& c : fieldCases) {
        std::vector<std::string> fields{"kept"};
        int n = Inifile::parseFields(c.text, fields);
        EXPECT_EQ(n, static_cast<int>(c.fields.size())) << c.text;
        c.fields.insert(c.fields.begin(), "kept");
        EXPECT_EQ(fields, c.fields) << c.text;
    }

    std::vector<std::string> fields{"NAME=P1", "TYPE=2", "X =3", "EMPTY="};
    EXPECT_EQ(Inifile::getFieldItem(fields, "TYPE", "d"), "2");
    EXPECT_EQ(Inifile::getFieldItem(fields, "NAM", "d"), "d");
    EXPECT_EQ(Inifile::getFieldItem(fields, "X", "d"), "d");
    EXPECT_EQ(Inifile::getFieldItem(fields, "X ", "d"), "3");
    EXPECT_EQ(Inifile::getFieldItem(fields, "EMPTY", "d"), "");

    struct CleanCase {
        const char* in;
        const char* out;
    } cleanCases[] = {{"  a b  ", "a b"}, {"a;b", "a"}, {"\ta\x01 b\x7f", "a b"}, {"   ", ""}, {" ;x", ""}};
    for (const auto& c : cleanCases) {
        std::string s = c.in;
        Inifile::clean(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST_F(InifileTest, TableOfLoadedFiles)
{
    std::string name = uniqueName("tbl");
    file(name, "k=1\n");
    Inifile::Ptr first = Inifile::create(name, "first");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isRegistered());
    EXPECT_EQ(Inifile::findInifile(name), first);

    // A second object under a loaded name stays empty and leaves the table alone.
    file(name, "k=2\n");
    {
        Inifile::Ptr second = Inifile::create(name, "second");
        EXPECT_FALSE(second->isRegistered());
        EXPECT_EQ(second->size(), 0u);
        Inifile local(name, "local");
        EXPECT_EQ(local.size(), 0u);
    }
    EXPECT_EQ(Inifile::findInifile(name), first);
    EXPECT_EQ(Inifile::findInifile(name)->getValue("k"), "1");

    // Unloading takes it out of the table; a holder still reads it.
    EXPECT_TRUE(Inifile::unload(name));
    EXPECT_FALSE(Inifile::unload(name));
    EXPECT_EQ(Inifile::findInifile(name), nullptr);
    EXPECT_EQ(first->getValue("k"), "1");

    // A missing file still registers an empty object.
    std::string missing = uniqueName("missing");
    Inifile::Ptr empty = Inifile::create(missing, "N/A");
    EXPECT_TRUE(empty->isRegistered());
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(Inifile::findInifile(missing), empty);
    Inifile::unload(missing);
}

// Readers of a shared file never meet freed memory while another thread loads and
// unloads it over and over (run under AddressSanitizer to see the point).
TEST_F(InifileTest, ReadersSurviveUnload)
{
    std::string name = uniqueName("shared");
    std::string content = "[S]\n";
    for (int i = 0; i < 50; ++i)
        content += "K" + std::to_string(i) + "=" + std::to_string(i) + "*2\n";
    file(name, content);

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                Inifile::Ptr ini = Inifile::findInifile(name);
                if (!ini)
                    continue;
                for (int i = 0; i < 50; ++i)
                    if (ini->getValue("S:K" + std::to_string(i)) != std::to_string(i * 2))
                        ++bad;
                ++reads;
            }
        });
    }
    for (int round = 0; round < 100000 && (round < 200 || reads < 100); ++round) {
        Inifile::create(name, "shared");
        std::this_thread::yield();
        Inifile::unload(name);
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
}

}  // namespace
