// The map builder app: maps from ini blocks and from map-line files, the table sizes
// taken from configuration, print to the output and to files, unload (also of a map
// in use), the list of maps and the usage text.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "MapPrinter.h"
#include "MbAppRunner.h"
#include "TestSupport.h"

using mbtest::runApp;

namespace {

class MbAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mbtest::registerModbusApps();
        static int counter = 0;
        id_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::to_string(++counter);
        tags_.emplace_back(new IntVal(tag("A"), "Tag A", 11));
        tags_.emplace_back(new IntVal(tag("B"), "Tag B", 22));
        tags_.emplace_back(new IntVal(tag("PUMP"), "Pump", 1));
        tags_.emplace_back(new NumVal(tag("FLOW"), "Flow", std::vector<double>{0.0, 2.5}, 0, 0x20000));
        tags_.emplace_back(new NumVal(tag("LEVEL"), "Level", 1.0));
        // Bound to a HART item outside the device's command list.
        tags_.emplace_back(new IntVal(tag("HART"), "Hart item", std::vector<int>{5}, 0, 0x40000));
    }
    void TearDown() override
    {
        for (const std::string& name : maps_) {
            // Every map of that name, also one that could not take the name.
            while (ModbusMap* map = ModbusMap::findObject(name))
                delete map;
        }
        for (const std::string& name : inis_)
            Inifile::unload(name);
    }

    std::string tag(const std::string& item) const { return "MBA" + id_ + ":" + item; }
    std::string mapName(const std::string& suffix)
    {
        maps_.push_back("M" + id_ + suffix);
        return maps_.back();
    }
    /// Writes and loads an ini file of the device directory; returns its name.
    std::string loadIni(const std::string& text)
    {
        std::string name = "mb" + id_ + std::to_string(inis_.size());
        device_.dir().write(name + ".ini", text);
        EXPECT_TRUE(Inifile::create(name, "test")->isRegistered());
        inis_.push_back(name);
        return name;
    }
    std::string file(const std::string& name) { return device_.dir().file(name); }
    void writeFile(const std::string& name, const std::string& text) { device_.dir().write(name, text); }
    std::string readFile(const std::string& name) { return device_.dir().read(name); }

    // The entry at an address: its tag's name (with ".element") or "-".
    static std::string at(ModbusMap* map, ModbusMap::Rtype type, int address)
    {
        const ModbusMap::Entry* e = map->getEntry(type, address);
        if (!e)
            return "-";
        return e->tag->getName() + (e->element ? "." + std::to_string(e->element) : "");
    }
    static std::string print(ModbusMap* map, int mode)
    {
        std::ostringstream os;
        MapPrinter::printModbusMap(os, *map, static_cast<ModbusMap::PrintMode>(mode));
        return os.str();
    }

    testsupport::DeviceDir device_;
    std::string id_;
    std::vector<std::unique_ptr<Dbase>> tags_;
    std::vector<std::string> maps_;
    std::vector<std::string> inis_;
};

}  // namespace

TEST_F(MbAppTest, UsageAndOptions)
{
    const auto usage = runApp("mb -?");
    EXPECT_EQ(usage.result, 32);
    EXPECT_EQ(usage.output,
              "\r\nSyntax:    mb [<opts>] <name>\r\n"
              "Function:  Modbus utility\r\n"
              "Arguments: \r\n"
              "    name       Ini file name\r\n"
              "Options:\r\n"
              "    -?            Show options\r\n"
              "    -d            Debug mode\r\n"
              "    -f=<file>     Print to file (with -p option)\r\n"
              "    -l            Load modbus map\r\n"
              "    -p=<mode>     Print modbus map (0=normal,1=verbose,2=csv,3=citect,4=edit)\r\n"
              "    -u            Unload modbus map\r\n"
              "\r\n");
    for (const char* line : {"mb -x", "mb -f", "mb -l -q"})
        EXPECT_EQ(runApp(line).result, 39) << line;
    const auto missing = runApp("mb -l nosuchini");
    EXPECT_EQ(missing.result, 47);
    EXPECT_EQ(missing.output, "Error #47, cannot load file nosuchini\n\r");
}

TEST_F(MbAppTest, BuildsFromIniBlocks)
{
    const std::string m = mapName("I");
    const std::string ini = loadIni("[MODBUS]\nSTRICT=1\n" + m +
                                    "\n"
                                    "[" + m + "]\nCREGS=" + m + "C\nHREGS=" + m + "H\n"
                                    "[" + m + "C]\nMAX=16\nBLK0=" + m + "CB\n"
                                    "[" + m + "CB]\nADDR=-1\nMAP=" + m + "CL\n"
                                    "[" + m + "CL]\n" + tag("PUMP") + "\n"
                                    // BLK0, then the section's own items.
                                    "[" + m + "H]\nMAX=200\nBLK0=" + m + "B1\n" + m + "B2\n"
                                    "[" + m + "B1]\nTYPE=0\nADDR=100\nSIZE=10\nDB=MBA" + id_ + "\nMAP=" + m + "L1\n"
                                    "[" + m + "L1]\nA\nHART\nB\n"
                                    "[" + m + "B2]\nTYPE=2\nSWAP=6\nMAP=" + m + "L2\n"
                                    "[" + m + "L2]\n" + tag("FLOW") + ".1\n" + tag("MISSING") + "\n" + tag("LEVEL") +
                                    "\n");
    const auto run = runApp("mb -l " + ini);
    EXPECT_EQ(run.result, 0) << run.output;
    ModbusMap* map = ModbusMap::findObject(m);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getAddrMode(), ModbusMap::STRICT);
    EXPECT_EQ(map->getDescription(), "Modbus Map");
    EXPECT_EQ(map->getRegisterMax(ModbusMap::COIL), 16);
    EXPECT_EQ(map->getRegisterMax(ModbusMap::STATUS), 0);
    EXPECT_EQ(map->getRegisterMax(ModbusMap::INPUT), 0);
    EXPECT_EQ(map->getRegisterMax(ModbusMap::HOLDING), 200);
    EXPECT_EQ(at(map, ModbusMap::COIL, 0), tag("PUMP"));
    // The HART-bound tag is left out without taking an address.
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 100), tag("A"));
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 101), tag("B"));
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 102), "-");
    // The first block reserves 10 registers; the next one begins behind them.
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 110), tag("FLOW") + ".1");
    EXPECT_EQ(map->getEntry(ModbusMap::HOLDING, 110)->conversion, ModbusMap::FLOAT);
    EXPECT_EQ(map->getEntry(ModbusMap::HOLDING, 110)->swap, ModbusMap::BYTES | ModbusMap::WORDS);
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 112), tag("LEVEL"));
}

TEST_F(MbAppTest, BuildsFromMapLinesAndIniBlocks)
{
    const std::string lines = mapName("L");
    const std::string blocks = mapName("B");
    const std::string ini = loadIni("[MODBUS]\nSTRICT=1\n" + lines + "\n" + blocks +
                                    "\n"
                                    "[" + blocks + "]\nHREGS=" + blocks + "H\n"
                                    "[" + blocks + "H]\nMAX=8\n" + blocks + "K\n"
                                    "[" + blocks + "K]\nMAP=" + blocks + "KL\n"
                                    "[" + blocks + "KL]\n" + tag("A") + "\n");
    writeFile(lines + ".csv",
              "HOLDING,0012,BYTES+WORDS,FLOAT," + tag("FLOW") + ".1,Flow, with a comma {D},2\r\n"
              "COIL,0003,NONE,INT16," + tag("PUMP") + ",Pump,1,0,OK\r\n"   // the editor's LOCK and STATUS
              "INPUT,abc,NONE,INT32," + tag("A") + ",no address,2\r\n"       // added at 0
              "STATUS,0500,NONE,INT16," + tag("B") + ",six fields\r\n"
              "HOLDING,0020,NONE,float," + tag("B") + ",lower case,1\r\n"     // INT16
              "HOLDING,0030,NONE,INT16," + tag("A") + "\r\n"                   // 5 fields: skipped
              "BOGUS,0900,NONE,INT16," + tag("A") + ",x,1\r\n"
              "HOLDING,0021,NONE,INT16," + tag("HART") + ",hart item,1\r\n");  // forced in
    const auto run = runApp("mb -d -l " + ini);
    EXPECT_EQ(run.result, 0) << run.output;
    EXPECT_EQ(run.output, "Debug on, loading file " + ini + "\nBuild modbus map from file " + file(lines + ".csv"));

    ModbusMap* map = ModbusMap::findObject(lines);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getAddrMode(), ModbusMap::NORMAL);
    EXPECT_EQ(map->getRegisterMax(ModbusMap::COIL), 3 + 64);
    EXPECT_EQ(map->getRegisterMax(ModbusMap::STATUS), 500 + 64);
    EXPECT_EQ(map->getRegisterMax(ModbusMap::INPUT), 64);
    EXPECT_EQ(map->getRegisterMax(ModbusMap::HOLDING), 21 + 64);
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 12), tag("FLOW") + ".1");
    EXPECT_EQ(map->getEntry(ModbusMap::HOLDING, 12)->swap, ModbusMap::BYTES | ModbusMap::WORDS);
    EXPECT_EQ(at(map, ModbusMap::COIL, 3), tag("PUMP"));
    EXPECT_EQ(at(map, ModbusMap::INPUT, 0), tag("A"));
    EXPECT_EQ(map->getEntry(ModbusMap::INPUT, 0)->conversion, ModbusMap::INT32);
    EXPECT_EQ(at(map, ModbusMap::STATUS, 500), tag("B"));
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 20), tag("B"));
    EXPECT_EQ(map->getEntry(ModbusMap::HOLDING, 20)->conversion, ModbusMap::INT16);
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 21), tag("HART"));

    ModbusMap* other = ModbusMap::findObject(blocks);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getAddrMode(), ModbusMap::STRICT);
    EXPECT_EQ(at(other, ModbusMap::HOLDING, 0), tag("A"));

    // The list of loaded maps.
    const auto list = runApp("mb");
    EXPECT_EQ(list.result, 0);
    std::string padded = lines;
    padded.resize(std::max<size_t>(padded.size(), 20), ' ');
    EXPECT_NE(list.output.find(padded + ": Modbus Map\r\n"), std::string::npos) << list.output;
}

TEST_F(MbAppTest, ACsvPrintLoadsBackAsTheSameMap)
{
    const std::string first = mapName("F");
    const std::string second = mapName("S");
    writeFile(first + ".csv", "HOLDING,0012,BYTES+WORDS,FLOAT," + tag("FLOW") + ".1,Flow,2\r\n"
                              "HOLDING,0014,NONE,INT16," + tag("A") + ",A,1\r\n"
                              "COIL,0001,NONE,INT16," + tag("PUMP") + ",Pump,1\r\n"
                              "INPUT,0007,LONGS,DOUBLE," + tag("LEVEL") + ",Level,4\r\n");
    ASSERT_EQ(runApp("mb -l " + loadIni("[MODBUS]\n" + first + "\n")).result, 0);
    ASSERT_EQ(runApp("mb -p=2 -f=" + second + ".csv " + first).result, 0);
    EXPECT_EQ(readFile(second + ".csv"), print(ModbusMap::findObject(first), 2));
    ASSERT_EQ(runApp("mb -l " + loadIni("[MODBUS]\n" + second + "\n")).result, 0);
    ModbusMap* copy = ModbusMap::findObject(second);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(print(copy, 1), print(ModbusMap::findObject(first), 1));
}

TEST_F(MbAppTest, AddressClashStopsTheBuild)
{
    const std::string m = mapName("C");
    writeFile(m + ".csv", "HOLDING,0004,NONE,INT16," + tag("A") + ",first,1\n"
                          "HOLDING,0004,NONE,INT16," + tag("B") + ",second,1\n"
                          "HOLDING,0008,NONE,INT16," + tag("B") + ",after,1\n");
    EXPECT_EQ(runApp("mb -l " + loadIni("[MODBUS]\n" + m + "\n")).result, 38);
    ModbusMap* map = ModbusMap::findObject(m);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 4), tag("A"));
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 8), "-");
}

TEST_F(MbAppTest, TableSizesFromConfigurationFitTheAddressSpace)
{
    // A negative size is a clear error, not a table of four thousand million slots.
    const std::string bad = mapName("N");
    const std::string ini = loadIni("[MODBUS]\n" + bad + "\n[" + bad + "]\nHREGS=" + bad + "H\n[" + bad +
                                    "H]\nMAX=-5\n");
    const auto run = runApp("mb -l " + ini);
    EXPECT_EQ(run.result, 47);
    EXPECT_EQ(run.output, "Error #47, bad table size " + bad + "H:MAX=-5 of map " + bad + "\n\r");
    EXPECT_EQ(ModbusMap::findObject(bad), nullptr);

    // Sizes beyond the 16-bit address space are capped to it.
    const std::string huge = mapName("H");
    ASSERT_EQ(runApp("mb -l " + loadIni("[MODBUS]\n" + huge + "\n[" + huge + "]\nIREGS=" + huge + "I\n[" + huge +
                                         "I]\nMAX=99999999999\n"))
                  .result,
              0);
    ASSERT_NE(ModbusMap::findObject(huge), nullptr);
    EXPECT_EQ(ModbusMap::findObject(huge)->getRegisterMax(ModbusMap::INPUT), 65536);

    // So are the sizes that map lines imply; an address beyond them is refused.
    const std::string far = mapName("F");
    writeFile(far + ".csv", "HOLDING,65535,NONE,INT16," + tag("A") + ",last,1\n"
                            "HOLDING,99999999999,NONE,INT16," + tag("B") + ",beyond,1\n");
    EXPECT_EQ(runApp("mb -l " + loadIni("[MODBUS]\n" + far + "\n")).result, 38);
    ModbusMap* map = ModbusMap::findObject(far);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getRegisterMax(ModbusMap::HOLDING), 65536);
    EXPECT_EQ(at(map, ModbusMap::HOLDING, 65535), tag("A"));
}

TEST_F(MbAppTest, PrintsToTheOutputAndToFiles)
{
    const std::string m = mapName("P");
    writeFile(m + ".csv", "HOLDING,0012,BYTES+WORDS,FLOAT," + tag("FLOW") + ".1,Flow,2\r\n");
    ASSERT_EQ(runApp("mb -l " + loadIni("[MODBUS]\n" + m + "\n")).result, 0);
    ModbusMap* map = ModbusMap::findObject(m);
    ASSERT_NE(map, nullptr);

    for (int mode : {0, 1, 2, 3, 4, 9}) {
        const auto run = runApp("mb -p=" + std::to_string(mode) + " " + m);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, "\r\n" + print(map, mode)) << mode;
    }
    EXPECT_EQ(runApp("mb -px " + m).output, "\r\n" + print(map, 0));
    EXPECT_EQ(runApp("mb -p " + m).output, "\r\n" + print(map, 0));

    EXPECT_EQ(runApp("mb -p=2 -f=out.csv " + m).result, 0);
    EXPECT_EQ(readFile("out.csv"), "HOLDING,0012,BYTES+WORDS,FLOAT," + tag("FLOW") + ".1,Flow {D},2\r\n");
    // A map file that is a link: the file it names is written and keeps its mode.
    writeFile("maps/linked.csv", "old");
    ASSERT_EQ(chmod(file("maps/linked.csv").c_str(), 0600), 0);
    ASSERT_EQ(symlink("maps/linked.csv", file("linked.csv").c_str()), 0);
    EXPECT_EQ(runApp("mb -p=2 -f=linked.csv " + m).result, 0);
    EXPECT_EQ(std::filesystem::read_symlink(file("linked.csv")), "maps/linked.csv");
    EXPECT_EQ(readFile("maps/linked.csv"), readFile("out.csv"));
    struct stat linked {};
    ASSERT_EQ(stat(file("maps/linked.csv").c_str(), &linked), 0);
    EXPECT_EQ(linked.st_mode & 07777, 0600u);
    // A name with "/" is used as it stands.
    const std::string elsewhere = device_.root().file("listing.txt");
    EXPECT_EQ(runApp("mb -p=3 -f=" + elsewhere + " " + m).result, 0);
    EXPECT_EQ(testsupport::readFile(elsewhere), print(map, 3));

    // A file that cannot be written: the log says why, and a socket stays a socket.
    testsupport::LogCapture log;
    ASSERT_TRUE(testsupport::makeSocketFile(file("socket")));
    const struct {
        std::string name, path, reason;  // path: where name leads
    } failures[] = {
        {device_.root().file("no/such/dir.csv"), device_.root().file("no/such/dir.csv"), "No such file or directory"},
        {"socket", file("socket"), "not a file, a device or a pipe"},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(runApp("mb -p=2 -f=" + f.name + " " + m).result, 41) << f.name;
        EXPECT_TRUE(log.contains("mb: Cannot write " + f.path + ": " + f.reason)) << f.name;
    }
    struct stat socket {};
    ASSERT_EQ(lstat(file("socket").c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(runApp("mb -p=2 nosuchmap").result, 47);

    // A pipe, as a console, is written as it stands, not replaced by a file.
    ASSERT_EQ(mkfifo(file("console").c_str(), 0600), 0);
    const int reader = open(file("console").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(runApp("mb -p=2 -f=console " + m).result, 0);
    std::string piped(4096, '\0');
    piped.resize(static_cast<size_t>(std::max<ssize_t>(read(reader, piped.data(), piped.size()), 0)));
    close(reader);
    EXPECT_EQ(piped, "HOLDING,0012,BYTES+WORDS,FLOAT," + tag("FLOW") + ".1,Flow {D},2\r\n");
    struct stat console {};
    ASSERT_EQ(stat(file("console").c_str(), &console), 0);
    EXPECT_TRUE(S_ISFIFO(console.st_mode));
}

// A map file without a single map line (emptied by a full disk, cut in its first
// line) is no map: the load fails and says why, rather than serving zeros.
TEST_F(MbAppTest, AMapFileWithoutMapLinesFailsTheLoad)
{
    testsupport::LogCapture log;
    for (const std::string content : {"", "\r\n\r\n", "HOLDING,00", "; no lines\r\nREGISTER,0,,INT,X,x,1\r\n"}) {
        const std::string m = mapName("E" + std::to_string(maps_.size()));
        writeFile(m + ".csv", content);
        const auto run = runApp("mb -l " + loadIni("[MODBUS]\n" + m + "\n"));
        EXPECT_EQ(run.result, 47) << content;
        EXPECT_EQ(ModbusMap::findObject(m), nullptr) << content;
        EXPECT_TRUE(log.contains("mb: Map file " + file(m + ".csv") + " holds no map line")) << content;
    }
}

TEST_F(MbAppTest, UnloadsAMapOnlyWhenNoSlaveUsesIt)
{
    const std::string m = mapName("U");
    writeFile(m + ".csv", "HOLDING,0000,NONE,INT16," + tag("A") + ",A,1\r\n");
    ASSERT_EQ(runApp("mb -l " + loadIni("[MODBUS]\n" + m + "\n")).result, 0);

    ModbusMap* map = ModbusMap::attach(m);
    ASSERT_NE(map, nullptr);
    const auto refused = runApp("mb -u " + m);
    EXPECT_EQ(refused.result, 47);
    EXPECT_EQ(refused.output, "Error #47, modbus map " + m + " is in use by 1 slave\n\r");
    EXPECT_EQ(ModbusMap::findObject(m), map);
    map->detach();

    EXPECT_EQ(runApp("mb -u " + m).result, 0);
    EXPECT_EQ(ModbusMap::findObject(m), nullptr);
    EXPECT_EQ(runApp("mb -u " + m).result, 47);
}

TEST_F(MbAppTest, LoadPrintAndUnloadInOneRunReportTheFirstFailure)
{
    const std::string m = mapName("O");
    writeFile(m + ".csv", "HOLDING,0000,NONE,INT16," + tag("A") + ",A,1\r\n");
    const std::string ini = loadIni("[MODBUS]\n" + m + "\n");
    const auto run = runApp("mb -l -p=2 -u " + ini);  // the name is the ini file's, no map's
    EXPECT_EQ(run.result, 47);
    ASSERT_NE(ModbusMap::findObject(m), nullptr);
}
