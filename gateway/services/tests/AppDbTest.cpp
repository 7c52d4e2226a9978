#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <filesystem>
#include <string>
#include <vector>

#include "AppDb.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "AppRunner.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;

class AppDbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::db::name, dbApp, app::db::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    struct Run : testsupport::AppRun {
        int result = -1;  // from "db: Terminated [n]"
    };

    // Runs the db app with the given arguments to its end, its standard output on a pipe.
    Run run(const std::string& arguments)
    {
        Run r{testsupport::runApp("db " + arguments)};
        for (const std::string& text : log.texts())
            if (text.rfind("db: Terminated [", 0) == 0)
                r.result = std::stoi(text.substr(16));
        return r;
    }

    // A name no other test uses: tag prefixes and ini names are process-wide.
    std::string unique(const std::string& base)
    {
        static std::atomic<int> counter{0};
        return base + std::to_string(getpid()) + "_" + std::to_string(counter++);
    }

    // Loads an ini file of the device directory under a unique name.
    std::string loadIni(const std::string& content)
    {
        std::string name = unique("dbini");
        dev.dir().write(name + ".ini", content);
        Inifile::create(name, "test");
        inis_.push_back(name);
        return name;
    }

    void TearDown() override
    {
        for (const auto& name : inis_)
            Inifile::unload(name);
    }

    static std::string text(Dbase* tag, int element)
    {
        std::string out;
        tag->readValue(out, element, true);
        return out;
    }

    static std::vector<std::string> texts(Dbase* tag)
    {
        std::vector<std::string> out;
        for (int i = 0; i < tag->getElements(); ++i)
            out.push_back(text(tag, i));
        return out;
    }

    // The texts of a string tag as its raw readers (intercom, Modbus) see them: each
    // up to its first NUL.
    static std::vector<std::string> rawTexts(Dbase* tag)
    {
        std::vector<std::string> out;
        for (int i = 0; i < tag->getElements(); ++i) {
            std::vector<char> raw(static_cast<size_t>(tag->getSize(i)) + 1);
            tag->readValue(static_cast<void*>(raw.data()), i, true);
            out.emplace_back(raw.data());
        }
        return out;
    }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
    std::vector<std::string> inis_;
};

TEST_F(AppDbTest, LoadCreatesTheDescribedTags)
{
    std::string p = unique("P");
    std::string q = unique("Q");
    std::string ini = loadIni("[DATABASES]\nNONAME\n" + p + "\n" + q + "\n"
                              "[NONAME]\nDATA=PDATA\n"
                              "[" + p + "]\nNAME=" + p + "\nDATA=PDATA\nATTR=4\nGROUP=65537\n"
                              "[PDATA]\n"
                              "OPERMODE,TYPE=1,DESC=Operating mode,0\n"
                              "I3,TYPE=1,ELEM=3,1,2\n"
                              "I3FULL,TYPE=1,ELEM=3,1,2,3,4\n"
                              "I0,TYPE=1,ELEM=0\n"
                              "N1,TYPE=2,1.5e3\n"
                              "N2,TYPE=2,ELEM=2,2.5V,V2\n"
                              "S1,TYPE=3,SZ=8,ab\n"
                              "S2,TYPE=3,SZ=8\n"
                              "S3,TYPE=3,SZ=8,abcdefghij\n"
                              "S4,TYPE=3,SZ=8,hello world\n"
                              "S5,TYPE=3,ELEM=2,x\n"
                              "NOTYPE,1\n"
                              "T4,TYPE=4,1\n"
                              "KEYED=1,TYPE=1\n"
                              "G,TYPE=1,GROUP=131074,ATTR=1,UNKNOWN=5,7\n"
                              "A,ATTR=x,TYPE=1\n"
                              "[" + q + "]\nNAME=" + q + "\nDATA=QDATA\n"
                              "[QDATA]\nONE,TYPE=1,5\nTWO,TYPE=2,6\n\t\nTHREE,TYPE=1,7\n");
    int before = Dbase::getObjectCount();

    Run r = run("-l " + ini);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.exitValue, 0);

    struct Case {
        std::string tag;
        Dbase::Types type;
        std::vector<std::string> values;  // read as texts
        unsigned short attr;
        uint32_t group;
        int size;
    };
    const std::string nul(1, '\0');
    const std::vector<Case> cases = {
        {p + ":OPERMODE", Dbase::INT, {"0"}, 4, 1, 4},
        {p + ":I3", Dbase::INT, {"1", "2", "0"}, 4, 1, 4},
        {p + ":I3FULL", Dbase::INT, {"1", "2", "3"}, 4, 1, 4},
        {p + ":I0", Dbase::INT, {}, 4, 1, 4},
        {p + ":N1", Dbase::NUM, {"1500"}, 4, 1, 8},
        {p + ":N2", Dbase::NUM, {"2.5", "0"}, 4, 1, 8},
        {p + ":S1", Dbase::STR, {"ab" + std::string(6, '\0')}, 4, 1, 8},
        {p + ":S2", Dbase::STR, {std::string(8, '\0')}, 4, 1, 8},
        {p + ":S3", Dbase::STR, {"abcdefgh"}, 4, 1, 8},
        {p + ":S4", Dbase::STR, {"hello" + std::string(3, '\0')}, 4, 1, 8},
        {p + ":S5", Dbase::STR, {"x" + std::string(31, '\0'), std::string(32, '\0')}, 4, 1, 32},
        {p + ":G", Dbase::INT, {"7"}, 5, 3, 4},
        {p + ":A", Dbase::INT, {"0"}, 4, 1, 4},
        {q + ":ONE", Dbase::INT, {"5"}, 0, 0, 4},
        {q + ":TWO", Dbase::NUM, {"6"}, 0, 0, 8},
    };
    for (const Case& c : cases) {
        Dbase* tag = Dbase::findObject(c.tag);
        ASSERT_NE(tag, nullptr) << c.tag;
        EXPECT_EQ(tag->getType(), c.type) << c.tag;
        EXPECT_EQ(texts(tag), c.values) << c.tag;
        EXPECT_EQ(tag->getAttr(), c.attr) << c.tag;
        EXPECT_EQ(tag->getGroup(), c.group) << c.tag;
        EXPECT_EQ(tag->getStat(), 0) << c.tag;
        EXPECT_EQ(tag->getReadCounter() + tag->getWriteCounter(), 0u) << c.tag;
        if (tag->getElements() > 0) {
            EXPECT_EQ(tag->getSize(0), c.size) << c.tag;
        }
    }
    EXPECT_EQ(Dbase::findObject(p + ":OPERMODE")->getDescription(), "Operating mode");
    EXPECT_EQ(Dbase::findObject(p + ":I3")->getDescription(), "");
    // Lines without a valid type, keyed lines and everything after an empty item
    // create nothing; neither does a database without NAME.
    for (const std::string& absent : {p + ":NOTYPE", p + ":T4", p + ":KEYED", q + ":THREE", ":ONE"s})
        EXPECT_EQ(Dbase::findObject(absent), nullptr) << absent;
    EXPECT_EQ(Dbase::getObjectCount(), before + static_cast<int>(cases.size()));
}

TEST_F(AppDbTest, LoadRefusesBadCountsAndSizes)
{
    std::string p = unique("R");
    // Counts written in the file are computed first (Loop-1 style fields are
    // expressions): the refusal sees what the computation leaves.
    std::string ini = loadIni("[DATABASES]\n" + p + "\n[" + p + "]\nNAME=" + p + "\nDATA=RDATA\n[RDATA]\n"
                              "FIRST,TYPE=1,1\nFILENEG,TYPE=1,ELEM=-3\nFILESZNEG,TYPE=3,SZ=0-4,ab\n"
                              "SUM,TYPE=1,ELEM=1+2,4,5,6\n");
    const int fromFile = 4;
    // Added without computation: a field such as ELEM=-1 read from a file would be
    // taken for an expression by the ini language.
    struct Bad {
        std::string item;
        std::string line;
        std::string why;
    };
    const std::vector<Bad> bad = {
        {"ELEMABC", "TYPE=1,ELEM=abc", "bad ELEM=abc"},
        {"ELEMEMPTY", "TYPE=2,ELEM=", "bad ELEM="},
        {"ELEMNEG", "TYPE=1,ELEM=-1", "bad ELEM=-1"},
        {"ELEMTAIL", "TYPE=1,ELEM=12abc", "bad ELEM=12abc"},
        {"ELEMHUGE", "TYPE=1,ELEM=99999999999", "bad ELEM=99999999999"},
        {"ELEMBIG", "TYPE=2,ELEM=65536", "bad ELEM=65536"},
        {"SZNEG", "TYPE=3,SZ=-4,ab", "bad SZ=-4"},
        {"SZABC", "TYPE=3,SZ=abc", "bad SZ=abc"},
        {"SZHUGE", "TYPE=3,SZ=4294967304", "bad SZ=4294967304"},
        {"TOOBIG", "TYPE=3,ELEM=1000,SZ=2000", "too large (ELEM=1000)"},
    };
    Inifile::Ptr file = Inifile::findInifile(ini);
    ASSERT_TRUE(file);
    int n = fromFile;
    for (const Bad& b : bad)
        file->addEntry("RDATA", Inifile::createItem(n++), b.item + "," + b.line);
    file->addEntry("RDATA", Inifile::createItem(n++), "LAST,TYPE=3,ELEM= 2 ,SZ=4,a,b");

    EXPECT_EQ(run("-l " + ini).result, 0);
    for (const Bad& b : bad) {
        EXPECT_EQ(Dbase::findObject(p + ":" + b.item), nullptr) << b.item;
        EXPECT_TRUE(log.contains("db: Tag " + p + ":" + b.item + " not created: " + b.why)) << b.item;
    }
    for (const auto& [item, why] : {std::pair{"FILENEG", "bad ELEM=-3"}, std::pair{"FILESZNEG", "bad SZ=-4"}}) {
        EXPECT_EQ(Dbase::findObject(p + ":" + item), nullptr) << item;
        EXPECT_TRUE(log.contains("db: Tag " + p + ":" + item + " not created: " + why)) << item;
    }
    Dbase* sum = Dbase::findObject(p + ":SUM");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(texts(sum), (std::vector<std::string>{"4", "5", "6"}));
    // The lines around the refused ones load.
    ASSERT_NE(Dbase::findObject(p + ":FIRST"), nullptr);
    Dbase* last = Dbase::findObject(p + ":LAST");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(texts(last), (std::vector<std::string>{"a\0\0\0"s, "b\0\0\0"s}));
}

TEST_F(AppDbTest, Options)
{
    std::string p = unique("O");
    std::string ini = loadIni("[DATABASES]\n" + p + "\n[" + p + "]\nNAME=" + p + "\nDATA=D\n[D]\nX,TYPE=1,1\n");
    const std::string usage =
        "\r\nSyntax:    db [<opts>]\r\n"
        "Function:  Database utility\r\n"
        "Arguments: \r\n"
        "    name      File/tag name\r\n"
        "Options:\r\n"
        "    -?        Show options\r\n"
        "    -i        Print info\r\n"
        "    -p        Print databases\r\n"
        "    -l        Load from ini file <name> [master]\r\n"
        "    -n        Restore NVR values [No]\r\n"
        "    -r        Restore databases from <name> [dbsave.txt]\r\n"
        "    -s        Save databases to <name> [dbsave.txt]\r\n"
        "    -u        Unload databases\r\n"
        "    -v        Verbose\r\n"
        "\r\n";
    std::string missingIni = unique("noini");

    struct Case {
        std::string args;
        int result;
        int exitValue;
        std::string output;  // "*" for "not looked at"
    };
    const std::vector<Case> cases = {
        {"-?", 32, 0, usage},
        {"-? -x", 32, 0, usage},
        {"-x", 39, 39, ""},
        {"-x -?", 39, 39, ""},
        {"-", 39, 39, ""},
        {"-?x", 39, 39, ""},
        {"-l -q " + ini, 39, 39, ""},
        {"", 0, 0, ""},
        {"-v", 0, 0, ""},
        {"-verbose -n", 0, 0, ""},
        {"-l " + missingIni, 40, 40, ""},
        {missingIni + " -l", 40, 40, ""},
        {"-r", 32, 0, ""},
        {"-restore " + unique("nofile"), 32, 0, ""},
        {"-l " + missingIni + " -r", 32, 0, ""},
        {"-l " + missingIni + " -i", 0, 0, "*"},
        {"-r -l " + missingIni, 32, 0, ""},
        {"-s", 0, 0, ""},
    };
    for (const Case& c : cases) {
        Run r = run(c.args);
        EXPECT_EQ(r.result, c.result) << c.args;
        EXPECT_EQ(r.exitValue, c.exitValue) << c.args;
        if (c.output != "*") {
            EXPECT_EQ(r.output, c.output) << c.args;
        }
    }
    // The app reports its initialisation also after "-?" and a bad option.
    int initialised = 0;
    for (const std::string& t : log.texts())
        initialised += t == "db: Initialised";
    EXPECT_EQ(initialised, static_cast<int>(cases.size()));
    EXPECT_TRUE(log.contains("db: Started"));
    // A bad option stops everything, also the actions named before it.
    EXPECT_EQ(Dbase::findObject(p + ":X"), nullptr);
}

TEST_F(AppDbTest, InfoPrintAndUnload)
{
    std::string p = unique("U");
    std::string ini = loadIni("[DATABASES]\n" + p + "\n[" + p + "]\nNAME=" + p + "\nDATA=D\nATTR=4\n[D]\nX,TYPE=1,7\n");
    Run info = run("-l -info " + ini);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.output, "Number of databases objects: " + std::to_string(Dbase::getObjectCount()) + "\r\n");

    Run printed = run("-p");
    EXPECT_EQ(printed.result, 0);
    EXPECT_NE(printed.output.find("Name................: " + p + ":X\r\n"), std::string::npos);
    EXPECT_NE(printed.output.find("Values..............: 7 \r\n"), std::string::npos);

    // Load and then unlist everything; the tags live on for their holders.
    std::string p2 = unique("U");
    std::string ini2 = loadIni("[DATABASES]\n" + p2 + "\n[" + p2 + "]\nNAME=" + p2 + "\nDATA=D\n[D]\nY,TYPE=1,8\n");
    Dbase* held = Dbase::findObject(p + ":X");
    Run unload = run("-u -l " + ini2);
    EXPECT_EQ(unload.result, 0);
    EXPECT_EQ(Dbase::getObjectCount(), 0);
    EXPECT_EQ(Dbase::findObject(p2 + ":Y"), nullptr);
    EXPECT_EQ(Dbase::findObject(p + ":X"), nullptr);
    EXPECT_EQ(text(held, 0), "7");
    EXPECT_EQ(run("-i").output, "Number of databases objects: 0\r\n");
}

// Texts are saved up to their first NUL: the NUL fill of the load, never written
// since, stays out of the file, which is plain text.
TEST_F(AppDbTest, SaveThenRestoreGivesBackTheSavedValues)
{
    std::string p = unique("B");
    std::string ini = loadIni("[DATABASES]\n" + p + "\n" + p + "N\n"
                              "[" + p + "]\nNAME=" + p + "\nDATA=D\nATTR=4\n"
                              "[D]\nOPERMODE,TYPE=1,2\nMSG,TYPE=1,ELEM=3,48,0,7\nNUM,TYPE=2,ELEM=3,0.5,1500,1.23457e+06\n"
                              "STR,TYPE=3,SZ=8,ab\nEMPTY,TYPE=1,ELEM=0\nDESC,TYPE=3,SZ=16\n"
                              "TEXTS,TYPE=3,ELEM=3,SZ=4,x\n"
                              "[" + p + "N]\nNAME=" + p + "\nDATA=E\n"
                              "[E]\nPLAIN,TYPE=1,5\nNVRBACKUP,TYPE=1,ATTR=6,9\n");
    ASSERT_EQ(run("-l " + ini).result, 0);
    Dbase* opermode = Dbase::findObject(p + ":OPERMODE");
    Dbase* msg = Dbase::findObject(p + ":MSG");
    Dbase* num = Dbase::findObject(p + ":NUM");
    Dbase* str = Dbase::findObject(p + ":STR");
    Dbase* desc = Dbase::findObject(p + ":DESC");
    Dbase* textsTag = Dbase::findObject(p + ":TEXTS");
    Dbase* plain = Dbase::findObject(p + ":PLAIN");
    Dbase* nvrBackup = Dbase::findObject(p + ":NVRBACKUP");
    ASSERT_TRUE(opermode && msg && num && str && desc && textsTag && plain && nvrBackup);
    ASSERT_EQ(text(desc, 0), std::string(16, '\0'));
    const std::vector<std::string> loaded[] = {rawTexts(str), rawTexts(desc), rawTexts(textsTag)};

    Run r = run("-s");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output.find(p + ":"), std::string::npos) << "every tag is saved whole";
    std::string saved = dev.dir().read("dbsave.txt");
    EXPECT_EQ(saved.find('\0'), std::string::npos);
    for (const std::string& record :
         {"1," + p + ":OPERMODE,2\n", "1," + p + ":MSG,48,0,7\n", "2," + p + ":NUM,0.5,1500,1.23457e+06\n",
          "3," + p + ":STR,ab\n", "1," + p + ":EMPTY\n", "3," + p + ":DESC,\n", "3," + p + ":TEXTS,x,,\n",
          "1," + p + ":NVRBACKUP,9\n"})
        EXPECT_NE(saved.find(record), std::string::npos) << record;
    EXPECT_EQ(saved.find(p + ":PLAIN"), std::string::npos);
    // Nothing but the preset file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dev.dir().path()))
        EXPECT_EQ(entry.path().filename().string().find("~kv3tmp"), std::string::npos) << entry.path();

    opermode->writeValue(5, 0, false, false);
    msg->writeValue(1, 2, false, false);
    num->writeValue(2.0, 1, false, false);
    str->writeValue("xyz"s, 0, false, false);
    textsTag->writeValue("y"s, 0, false, false);
    textsTag->writeValue("z"s, 1, false, false);
    plain->writeValue(6, 0, false, false);
    nvrBackup->writeValue(1, 0, false, false);

    EXPECT_EQ(run("-r").result, 0);
    EXPECT_EQ(rawTexts(str), loaded[0]);
    EXPECT_EQ(rawTexts(desc), loaded[1]);
    EXPECT_EQ(rawTexts(textsTag), loaded[2]);
    EXPECT_EQ(texts(opermode), (std::vector<std::string>{"2"}));
    EXPECT_EQ(texts(msg), (std::vector<std::string>{"48", "0", "7"}));
    EXPECT_EQ(texts(num), (std::vector<std::string>{"0.5", "1500", "1.23457e+06"}));
    EXPECT_EQ(texts(str), (std::vector<std::string>{"ab"}));  // the NUL fill is dropped
    EXPECT_EQ(texts(plain), (std::vector<std::string>{"6"}));  // not BACKUP: not saved
    EXPECT_EQ(texts(nvrBackup), (std::vector<std::string>{"9"}));  // NVR with BACKUP needs no -n

    // A second save replaces the whole file.
    EXPECT_EQ(run("-save").result, 0);
    saved = dev.dir().read("dbsave.txt");
    EXPECT_NE(saved.find("3," + p + ":STR,ab\n"), std::string::npos);
    EXPECT_EQ(saved.find('\0'), std::string::npos);
}

// A preset record cannot hold white space, ",", ";" or '"' in a text: such a text is
// saved as far as the restore reads it, and the save names its tag on its output and
// in the log; every other tag is saved whole.
TEST_F(AppDbTest, SaveNamesTheTagsItCannotSaveWhole)
{
    std::string p = unique("C");
    new StrVal(p + ":LTAG", "", "Boiler House 3"s, Dbase::BACKUP);
    new StrVal(p + ":MSG", "", std::vector<std::string>{"a,b;c", "ok"}, Dbase::BACKUP);
    new StrVal(p + ":NOTE", "", "plain"s, Dbase::BACKUP);
    new IntVal(p + ":X", "", 3, Dbase::BACKUP);
    new StrVal(p + ":OTHER", "", "not saved"s);

    Run r = run("-s");
    EXPECT_EQ(r.result, 0);
    const std::string why = " not saved whole: a preset record cannot hold white space, \",\", \";\" or '\"' in a text";
    std::string ours;  // the output's lines about this case's tags
    for (size_t at = r.output.find("Tag " + p + ":"); at != std::string::npos;
         at = r.output.find("Tag " + p + ":", at + 1))
        ours += r.output.substr(at, r.output.find('\n', at) + 1 - at);
    EXPECT_EQ(ours, "Tag " + p + ":LTAG" + why + "\r\nTag " + p + ":MSG" + why + "\r\n");
    for (const char* cut : {":LTAG", ":MSG"})
        EXPECT_TRUE(log.contains("db: Tag " + p + cut + why)) << cut;
    for (const char* whole : {":NOTE", ":X", ":OTHER"})
        EXPECT_EQ(r.output.find(p + whole), std::string::npos) << whole;

    const std::string saved = dev.dir().read("dbsave.txt");
    for (const std::string& record : {"3," + p + ":LTAG,Boiler\n", "3," + p + ":MSG,a,ok\n",
                                      "3," + p + ":NOTE,plain\n", "1," + p + ":X,3\n"})
        EXPECT_NE(saved.find(record), std::string::npos) << record;
}

// Numbers are saved with the fewest digits that read back as the same double, 6 at
// least: a value of up to 6 significant digits keeps its record as it always was.
TEST_F(AppDbTest, SavedNumbersRestoreExactly)
{
    std::string p = unique("X");
    const std::vector<double> values = {1.23456789,
                                        0.1 + 0.2,
                                        1234567,
                                        -2.5e-7,
                                        std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(),
                                        21.5};
    auto* num = new NumVal(p + ":N", "", values, Dbase::BACKUP);
    ASSERT_EQ(run("-s").result, 0);
    EXPECT_NE(dev.dir().read("dbsave.txt")
                  .find("2," + p + ":N,1.23456789,0.30000000000000004,1234567,-2.5e-07,1.7976931348623157e+308,"
                                   "4.94066e-324,inf,-inf,nan,21.5\n"),
              std::string::npos)
        << dev.dir().read("dbsave.txt");

    for (int i = 0; i < num->getElements(); ++i)
        num->writeValue(0.0, i, false, false);
    ASSERT_EQ(run("-r").result, 0);
    for (int i = 0; i < num->getElements(); ++i) {
        double back = 0.0;
        num->readValue(back, i, true);
        if (std::isnan(values[i]))
            EXPECT_TRUE(std::isnan(back)) << i;
        else
            EXPECT_EQ(back, values[i]) << i;
    }
}

TEST_F(AppDbTest, RestoreRecords)
{
    std::string p = unique("W");
    auto* opermode = new IntVal(p + ":OPERMODE", "", 0);
    auto* msg = new IntVal(p + ":MSGCMDNO", "", std::vector<int>{0, 0});
    auto* a = new IntVal(p + ":A", "", 0);
    auto* b = new IntVal(p + ":B", "", 0);
    auto* c = new IntVal(p + ":C", "", 0);
    auto* num = new NumVal(p + ":NUM", "", std::vector<double>{0.0});
    auto* str = new StrVal(p + ":STR", "", std::string(8, '\0'));
    auto* strs = new StrVal(p + ":STRS", "", std::vector<std::string>{"abcd", "efgh", "ijkl"});
    auto* nvr = new IntVal(p + ":NVR", "", 0, Dbase::NVR);
    auto* same = new IntVal(p + ":SAME", "", 4);
    dev.dir().write("presets.txt", "1," + p + ":OPERMODE,2\n"
                                   "1," + p + ":MSGCMDNO,3,48,99\n"
                                   "1," + p + ":NONE,5 1," + p + ":A,1\n"
                                   "1," + p + ":B\n"
                                   "1," + p + ":A,7 1," + p + ":B,8\r\n"
                                   "1," + p + ":C,\n9\n"
                                   "2," + p + ":NUM,1.5e3\n"
                                   "3," + p + ":STR,ab" + std::string(6, '\0') + "\n"
                                   "3," + p + ":STRS," + std::string(4, '\0') + ",cd" + std::string(2, '\0') + "," +
                                   std::string(4, '\0') + "\n"
                                   "1," + p + ":NVR,3\n"
                                   "1," + p + ":SAME,4\n");

    Run r = run("presets.txt -r");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(text(opermode, 0), "2");
    EXPECT_EQ(texts(msg), (std::vector<std::string>{"3", "48"}));  // the surplus value is ignored
    EXPECT_EQ(text(a, 0), "7");
    EXPECT_EQ(text(b, 0), "8");  // two records on one line
    EXPECT_EQ(text(c, 0), "0");  // one record over two lines is none
    EXPECT_EQ(text(num, 0), "1500");
    // Saves of old wrote the NUL fill: it is read as the end of the text.
    EXPECT_EQ(text(str, 0), "ab");
    EXPECT_EQ(texts(strs), (std::vector<std::string>{"", "cd", "ijkl"}));  // a last empty field is none
    EXPECT_EQ(text(nvr, 0), "0");  // NVR alone needs -n
    // The writes count, once per change; an unchanged value is not written again.
    EXPECT_EQ(opermode->getWriteCounter(), 1u);
    EXPECT_EQ(a->getWriteCounter(), 2u);
    EXPECT_EQ(same->getWriteCounter(), 0u);

    EXPECT_EQ(run("-r -n presets.txt").result, 0);
    EXPECT_EQ(text(nvr, 0), "3");
}

TEST_F(AppDbTest, RestoreWithoutAPresetFileChangesNothing)
{
    std::string p = unique("M");
    auto* tag = new IntVal(p + ":X", "", 11, Dbase::BACKUP);
    ASSERT_FALSE(dev.dir().exists("dbsave.txt"));
    Run r = run("-r");
    EXPECT_EQ(r.result, 32);
    EXPECT_EQ(r.exitValue, 0);
    EXPECT_EQ(text(tag, 0), "11");
    EXPECT_EQ(tag->getWriteCounter(), 0u);
    EXPECT_FALSE(dev.dir().exists("dbsave.txt"));

    // A preset "file" that cannot be read is no preset file either.
    std::filesystem::create_directory(dev.dir().file("dir.txt"));
    EXPECT_EQ(run("-r dir.txt").result, 32);
    EXPECT_EQ(text(tag, 0), "11");
}

TEST_F(AppDbTest, SaveNamesAndFailures)
{
    std::string p = unique("F");
    new IntVal(p + ":X", "", 3, Dbase::BACKUP);

    // Only the first two characters of an option count; the file is the name argument.
    EXPECT_EQ(run("-s=backup.txt").result, 0);
    EXPECT_TRUE(dev.dir().exists("dbsave.txt"));
    EXPECT_FALSE(dev.dir().exists("backup.txt"));
    EXPECT_EQ(run("-s backup.txt other.txt").result, 0);
    EXPECT_NE(dev.dir().read("backup.txt").find("1," + p + ":X,3\n"), std::string::npos);
    EXPECT_FALSE(dev.dir().exists("other.txt"));
    // A name as long as the system allows: the temporary name beside it is cut to fit.
    const std::string longest = std::string(251, 'n') + ".txt";
    EXPECT_EQ(run("-s " + longest).result, 0);
    EXPECT_NE(dev.dir().read(longest).find("1," + p + ":X,3\n"), std::string::npos);

    // Names that would leave the device directory are refused before any action.
    dev.root().write("outside.txt", "1," + p + ":X,9\n");
    for (const std::string& bad : {"../x.txt"s, dev.root().file("outside.txt"), "a/../../x.txt"s}) {
        for (const char* option : {"-s", "-r"}) {
            Run r = run(std::string(option) + " " + bad);
            EXPECT_EQ(r.result, 39) << option << " " << bad;
            EXPECT_TRUE(log.contains("db: Invalid file name " + bad)) << bad;
        }
    }
    EXPECT_EQ(dev.root().read("outside.txt"), "1," + p + ":X,9\n");
    Dbase* tag = Dbase::findObject(p + ":X");
    EXPECT_EQ(text(tag, 0), "3");

    // A save that cannot complete leaves the old file, or what stands in its place,
    // as it was, and the log says why.
    const std::string old = dev.dir().read("dbsave.txt");
    std::filesystem::create_directory(dev.dir().file("isdir"));
    ASSERT_TRUE(testsupport::makeSocketFile(dev.dir().file("socket")));
    const struct {
        std::string name, reason;
        mode_t type;  // of what stands at the name, kept; 0: nothing
    } failures[] = {
        {"nodir/dbsave.txt", "No such file or directory", 0},
        {"isdir", "Is a directory", S_IFDIR},
        {"socket", "not a file, a device or a pipe", S_IFSOCK},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(run("-s " + f.name).result, 41) << f.name;
        EXPECT_TRUE(log.contains("db: Cannot write " + dev.dir().file(f.name) + ": " + f.reason)) << f.name;
        struct stat st {};
        EXPECT_EQ(lstat(dev.dir().file(f.name).c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0, f.type) << f.name;
    }

    // A full disk: the new content does not fit.
    new IntVal(p + ":BIG", "", std::vector<int>(200, 123456), Dbase::BACKUP);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit small = saved;
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Run full = run("-s");
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(full.result, 41);
    EXPECT_EQ(dev.dir().read("dbsave.txt"), old);
    for (const auto& entry : std::filesystem::directory_iterator(dev.dir().path()))
        EXPECT_EQ(entry.path().filename().string().find("~kv3tmp"), std::string::npos) << entry.path();
}

// Saves cut short by a power cut or a kill leave their temporary files: the next save
// of that file removes its own, the database load those of every file.
TEST_F(AppDbTest, LeftoversOfCutSavesAreRemoved)
{
    new IntVal(unique("L") + ":X", "", 1, Dbase::BACKUP);
    const std::vector<std::string> ofDbsave = {"dbsave.txt~kv3tmp4242_0", "dbsave.txt~kv3tmp1_17"};
    const std::vector<std::string> ofBackup = {"backup.txt~kv3tmp4242_3"};
    // A user's files, and the leftovers of an earlier scheme, which could be a user's.
    const std::vector<std::string> others = {"dbsave.txt~kv3tmpx_1", "dbsave.txt~kv3tmp12_", "notes.tmp12_3",
                                             "dbsave.txt.tmp4242_0", "notes.tmp", "dbsave.txt.tmp"};
    for (const auto& names : {ofDbsave, ofBackup, others})
        for (const auto& name : names)
            dev.dir().write(name, "1,CUT,1\n");

    EXPECT_EQ(run("-s").result, 0);
    for (const auto& name : ofDbsave)
        EXPECT_FALSE(dev.dir().exists(name)) << name;
    for (const auto& name : ofBackup)
        EXPECT_TRUE(dev.dir().exists(name)) << name;
    EXPECT_TRUE(log.contains("db: Removed unfinished save " + dev.dir().file(ofDbsave[0])));

    EXPECT_EQ(run("-l").result, 40);  // no ini file loaded: the clean-up still ran
    for (const auto& name : ofBackup)
        EXPECT_FALSE(dev.dir().exists(name)) << name;
    for (const auto& name : others)
        EXPECT_TRUE(dev.dir().exists(name)) << name;
}

// A save replaces the file a link names, which keeps its mode, owner and group; the
// link stays.
TEST_F(AppDbTest, SaveKeepsWhatThePresetFileWas)
{
    if (geteuid() != 0)
        KV3_SKIP("needs root to give a file another owner");
    const std::string p = unique("K");
    new IntVal(p + ":X", "", 1, Dbase::BACKUP);
    const std::string target = dev.root().file("presets/dbsave.txt");
    dev.root().write("presets/dbsave.txt", "1," + p + ":X,0\n");
    ASSERT_EQ(chown(target.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink(target.c_str(), dev.dir().file("dbsave.txt").c_str()), 0);

    EXPECT_EQ(run("-s").result, 0);
    EXPECT_EQ(std::filesystem::read_symlink(dev.dir().file("dbsave.txt")), target);
    EXPECT_NE(dev.root().read("presets/dbsave.txt").find("1," + p + ":X,1\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AppDbTest, DefaultsAreChosenPerAction)
{
    std::string p = unique("D");
    inis_.push_back("master");
    dev.dir().write("master.ini",
                    "[DATABASES]\nSYS\n[SYS]\nNAME=" + p + "\nDATA=SYSDATA\nATTR=4\n[SYSDATA]\nOPERMODE,TYPE=1,0\n");
    ASSERT_TRUE(Inifile::create("master", "test")->isRegistered());
    dev.dir().write("dbsave.txt", "1," + p + ":OPERMODE,2\n");

    EXPECT_EQ(run("-l -r").result, 0);
    Dbase* tag = Dbase::findObject(p + ":OPERMODE");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(text(tag, 0), "2");
    EXPECT_EQ(tag->getAttr(), Dbase::BACKUP);
}

}  // namespace
