// hartdrv's start: options, the failures of a configuration or a missing tag or
// loop object, and what a good configuration leaves behind (device count, polling
// addresses, group bits, write watches, the command trigger).

#include <functional>

#include "HartdrvFixture.h"
#include "TestSupport.h"

namespace {

using hartdrvtest::kStandardMaster;
using hartdrvtest::replaced;

class HartdrvConfigTest : public hartdrvtest::HartdrvFixture {
protected:
    /// Fresh tags and the configuration text, then change() before the start.
    void prepare(const std::string& master, const std::function<void()>& change = {})
    {
        Dbase::deleteObjects();
        makeTags();
        if (change)
            change();
        reloadMaster(master);
    }
};

TEST_F(HartdrvConfigTest, UsageAndOptions)
{
    EXPECT_EQ(run("hartdrv word").first, 45) << "arguments without a dash are ignored";
    loadMaster(kStandardMaster);
    for (const char* line : {"hartdrv -x", "hartdrv -rt", "hartdrv -d -l0"})
        EXPECT_EQ(run(line).first, 39) << line;

    const auto usage = run("hartdrv -ap=2 -rt=100 -ft=300 -? -qt=5");
    EXPECT_EQ(usage.first, 32);
    EXPECT_EQ(usage.second,
              "\r\nSyntax:    hartdrv [<opts>]\r\nFunction:  Hart communications driver\r\n"
              "Arguments: None\r\nOptions:\r\n"
              "    -?               Show options\r\n"
              "    -ap=<preambles>  Additional preambles {ms} [2]\r\n"
              "    -l=<loop>        Hart loop number [0]\r\n"
              "    -d               Debug ON [OFF]\r\n"
              "    -rt=<timeout>    Response timeout {ms} [100]\r\n"
              "    -ft=<timeout>    Frame    timeout {ms} [300]\r\n"
              "    -qt=<timeout>    Queue    timeout {ms} [1000]\r\n"
              "    -tt=<timeout>    Transmit timeout {ms} [2000]\r\n\r\n");
}

TEST_F(HartdrvConfigTest, StartFailures)
{
    makeLoopObjects();
    struct Case {
        const char* what;
        std::string master;
        std::function<void()> change;
        int result;
        bool initialised;  // the loop objects and loop tags were found
        std::string logged;
    };
    const std::string standard = kStandardMaster;
    const Case cases[] = {
        {"bridge mode", replaced(standard, "OPERMODE=0", "OPERMODE=1"), [&] { setInt("L0:MAXDEV", 99); }, 32, false,
         ""},
        {"no CMDEXE", standard, [] { Dbase::deleteObject("L0:CMDEXE"); }, 36, false, ""},
        {"no MADDR", standard, [] { Dbase::deleteObject("L0:MADDR"); }, 36, false, ""},
        {"65 devices", replaced(standard, "MAXDEVL0=3", "MAXDEVL0=65"), {}, 44, false,
         "hartdrv: HART:MAXDEVL0 65: a loop has 0 to 64 devices"},
        {"a negative device count", replaced(standard, "MAXDEVL0=3", "MAXDEVL0=-1"), {}, 44, false,
         "hartdrv: HART:MAXDEVL0 -1"},
        {"no SYS:BACKUP", standard, [] { Dbase::deleteObject("SYS:BACKUP"); }, 36, true, ""},
        {"command 256", replaced(standard, "20,MSG20,64", "256,MSG20,64"), {}, 44, true,
         "hartdrv: Command definition 256,MSG20,64: command outside 0 to 255"},
        {"a definition of one field", replaced(standard, "20,MSG20,64", "20"), {}, 44, true,
         "hartdrv: Command definition 20: fewer than 2 fields"},
        {"polling address 64", replaced(standard, "0=UNIV,3", "0=UNIV,64"), {}, 44, true,
         "hartdrv: Device 0: polling address 64 outside 0 to 63"},
        {"a device line of one field", replaced(standard, "0=UNIV,3", "0=UNIV"), {}, 44, true,
         "hartdrv: Device 0 UNIV: fewer than 2 fields"},
        {"an item line of one field", replaced(standard, "1,1,PVUC", "1"), {}, 44, true,
         "hartdrv: Item line [MSG3RX] 1: fewer than 2 fields"},
        {"an item larger than a HART frame", replaced(standard, "3,32,LTAG,16", "3,256,LTAG,16"), {}, 44, true,
         "hartdrv: Item line [MSG20RX] 3,256,LTAG,16: size above 255"},
        {"a blank before a tag name", replaced(standard, "2,4,PV", "2,4, PV"), {}, 44, true, ""},
        {"a device-specific reply item", standard, [] { Dbase::deleteObject("L0D2D:TEMP"); }, 44, true, ""},
        {"a device-specific request item", standard, [] { Dbase::deleteObject("L0D2D:SEL"); }, 44, true, ""},
        {"no SADDR", standard, [] { Dbase::deleteObject("L0D0:SADDR"); }, 36, true, ""},
        {"no ONLINE", standard, [] { Dbase::deleteObject("L0D1:ONLINE"); }, 36, true, ""},
        {"no ERRORCOUNT", standard, [] { Dbase::deleteObject("L0D2:ERRORCOUNT"); }, 36, true, ""},
    };
    for (const Case& c : cases) {
        prepare(c.master, c.change);
        testsupport::LogCapture log;
        EXPECT_EQ(run("hartdrv").first, c.result) << c.what;
        EXPECT_EQ(log.contains("hartdrv: Initialised"), c.initialised) << c.what;
        EXPECT_TRUE(log.contains("hartdrv: Terminated [" + std::to_string(c.result) + "]")) << c.what;
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what;
        }
        // No tag keeps a watch of a driver that ended.
        if (Dbase* exe = Dbase::findObject("L0:CMDEXE")) {
            EXPECT_EQ(exe->getWatchCount(), 0) << c.what;
        }
        EXPECT_EQ(Dbase::findObject("L0D2:URV")->getWatchCount(), 0) << c.what;
    }
    EXPECT_EQ(intOf("L0:MAXDEV"), 3) << "written before the device loop failed";

    prepare(replaced(standard, "OPERMODE=0", "OPERMODE=1"), [&] { setInt("L0:MAXDEV", 99); });
    EXPECT_EQ(run("hartdrv").first, 32);
    EXPECT_EQ(intOf("L0:MAXDEV"), 99) << "a bridge ends before it looks at anything";

    // A missing tag is named on the trace.
    prepare(replaced(standard, "2,4,PV", "2,4, PV"));
    EXPECT_NE(run("hartdrv -d").second.find("Cannot find tag : L0D0: PV\r\n"), std::string::npos);

    Dbase::deleteObjects();
    makeTags();
    link_.reset();
    EXPECT_EQ(run("hartdrv").first, 36) << "without the data link's loop objects";
}

TEST_F(HartdrvConfigTest, AConfigurationThatStarts)
{
    makeLoopObjects();
    prepare(kStandardMaster, [&] {
        setInt("L0D0:ONLINE", 1);
        setInt("L0D0:ERRORCOUNT", 5);
        intTag("L0D1:MSGCMDNO", 0, 50)->writeValue(17, 1, false, true);
        setInt("L0D1:MSGCMDNO", 3);
    });
    startDriver("");
    EXPECT_EQ(intOf("L0:MAXDEV"), 3);
    EXPECT_EQ(intOf("L0:CMDEXE"), 0);
    EXPECT_EQ(intOf("L0D0:SADDR"), 3);
    EXPECT_EQ(intOf("L0D1:SADDR"), -1) << "a unique identifier does not touch SADDR";
    EXPECT_EQ(intOf("L0D0:ONLINE"), 0);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 0);

    struct Group {
        const char* tag;
        uint32_t bits;
    };
    for (const Group& g : {Group{"L0D0:PV", 0xC0000}, Group{"L0D0:NEWADDR", 0xC0000}, Group{"L0D1:PV", 0xC0000},
                           Group{"L0D1:NEWADDR", 0x40000}, Group{"L0D1:DEVTYPE", 0xC0000},
                           Group{"L0D1:LTAG", 0xD0000}, Group{"L0D1:MESSAGE", 0xF0000},
                           Group{"L0D2:URV", 0xE0000}, Group{"L0D2D:TEMP", 0xC0000}, Group{"L0D2:LRV", 0xC0000},
                           Group{"L0D0:LADDR", 0}})
        EXPECT_EQ(tag(g.tag)->getGroup(), g.bits) << g.tag;

    // One write watch per WRITE item; none of the definition that a later one of
    // the same command replaced; the one-shot trigger on CMDEXE.
    for (const auto& [name, watches] : {std::pair{"L0D2:URV", 1}, std::pair{"L0D0:MESSAGE", 1},
                                         std::pair{"L0D0:OLDDAMP", 0}, std::pair{"L0D1:OLDDAMP", 0},
                                         std::pair{"L0:CMDEXE", 1}})
        EXPECT_EQ(tag(name)->getWatchCount(), watches) << name;

    stopAll();
    EXPECT_EQ(results_["hartdrv"], 0);
    for (const char* name : {"L0D2:URV", "L0D0:MESSAGE", "L0:CMDEXE"})
        EXPECT_EQ(tag(name)->getWatchCount(), 0) << name;
}

TEST_F(HartdrvConfigTest, DeviceLines)
{
    makeLoopObjects();
    struct Case {
        const char* what;
        std::string master;
        std::function<void()> change;
        std::function<void()> check;
    };
    const std::string standard = kStandardMaster;
    const Case cases[] = {
        {"a preset in the database overrides the configuration", standard, [&] { setInt("L0D0:SADDR", 7); },
         [&] { EXPECT_EQ(intOf("L0D0:SADDR"), 7); }},
        {"a blank makes 11 characters: a polling address",
         replaced(standard, "1=UNIV,CA1B2C3D4E", "1=UNIV, 0A1B2C3D4E"), {},
         [&] { EXPECT_EQ(intOf("L0D1:SADDR"), 0); }},
        {"an empty device line", replaced(standard, "1=UNIV,CA1B2C3D4E", ""), [&] { setInt("L0D1:ONLINE", 1); },
         [&] {
             EXPECT_EQ(intOf("L0D1:ONLINE"), 1) << "an unconfigured device's tags are not touched";
             EXPECT_EQ(tag("L0D1:PV")->getGroup(), 0u);
             EXPECT_EQ(tag("L0D2:URV")->getWatchCount(), 1) << "the devices after it are configured";
         }},
        {"no devices", replaced(standard, "MAXDEVL0=3", ""), [&] { setInt("L0:MAXDEV", 5); },
         [&] {
             EXPECT_EQ(intOf("L0:MAXDEV"), 0);
             EXPECT_EQ(tag("L0:CMDEXE")->getWatchCount(), 0) << "no command trigger";
             EXPECT_EQ(tag("L0D0:PV")->getGroup(), 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.master, c.change);
        startDriver("");
        c.check();
        stopAll();
        EXPECT_EQ(results_["hartdrv"], 0);
    }
}

}  // namespace
