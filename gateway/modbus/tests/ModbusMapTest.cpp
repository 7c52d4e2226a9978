// Register map: entries and their address checks, table sizes, texts, name index.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "ClassIntVal.h"
#include "ClassModbusMap.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ModbusTestUtil.h"

using mbtest::uniqueName;

namespace {

constexpr auto HOLDING = ModbusMap::HOLDING;
constexpr auto NONE = ModbusMap::NONE;
constexpr auto SZ16 = ModbusMap::SZ16;

// The index lock is recursive before any test runs, as start-up makes it before
// any app runs: never replaced under a slave that another test left serving.
class RecursiveMapIndex : public ::testing::Environment {
public:
    void SetUp() override { ModbusMap::initilaise(); }
};
[[maybe_unused]] const auto* const recursiveMapIndex = ::testing::AddGlobalTestEnvironment(new RecursiveMapIndex);

// The lines of the map list that name a map beginning with prefix: other tests of
// the process leave maps behind that slaves may still use.
std::string listedMaps(const std::string& prefix)
{
    std::ostringstream os;
    ModbusMap::printTableIndex(os);
    std::istringstream all(os.str());
    std::string lines;
    for (std::string line; std::getline(all, line);)
        if (line.rfind(prefix, 0) == 0)
            lines += line + "\n";
    return lines;
}

std::unique_ptr<ModbusMap> makeMap(unsigned size = 200, ModbusMap::AddrMode mode = ModbusMap::NORMAL)
{
    return std::make_unique<ModbusMap>(uniqueName("map"), "Modbus Map", size, size, size, size, mode);
}

}  // namespace

TEST(ModbusMap, ObjectsAddedInARowLandOneAfterAnother)
{
    IntVal i(uniqueName("i"), "", 1);
    NumVal n(uniqueName("n"), "", 1.0);
    auto map = makeMap();
    int address = 0;
    const std::pair<ModbusMap::Conversion, const Dbase*> objects[] = {
        {ModbusMap::INT16, &i}, {ModbusMap::INT32, &i}, {ModbusMap::FLOAT, &n}, {ModbusMap::DOUBLE, &n}};
    int expected[] = {0, 1, 3, 5};
    for (size_t k = 0; k < 4; ++k) {
        const int at = address;
        EXPECT_EQ(map->addEntry(HOLDING, address, objects[k].second->getName(), objects[k].first, NONE, false, SZ16),
                  0);
        EXPECT_EQ(at, expected[k]);
        ASSERT_NE(map->getEntry(HOLDING, at), nullptr);
        EXPECT_EQ(map->getEntry(HOLDING, at)->conversion, objects[k].first);
    }
    EXPECT_EQ(address, 9);
    // The slots of later registers of an object stay empty.
    EXPECT_EQ(map->getEntry(HOLDING, 2), nullptr);
    EXPECT_EQ(map->getEntry(HOLDING, 4), nullptr);
    // The total is 9: an object at 8 lies below it.
    int at8 = 8;
    EXPECT_EQ(map->addEntry(HOLDING, at8, i.getName(), ModbusMap::INT16, NONE, false, SZ16), 38);
    int at9 = 9;
    EXPECT_EQ(map->addEntry(HOLDING, at9, i.getName(), ModbusMap::INT16, NONE, false, SZ16), 0);
}

TEST(ModbusMap, MissingTagsAndHartItemsOutsideTheCommandListAreSkipped)
{
    IntVal three(uniqueName("three"), "", std::vector<int>{1, 2, 3});
    IntVal hart(uniqueName("hart"), "", 0, 0, 0x40000);
    IntVal listed(uniqueName("listed"), "", 0, 0, 0x40000 | 0x80000);
    auto map = makeMap();
    int address = 7;
    EXPECT_EQ(map->addEntry(HOLDING, address, three.getName() + ".3", ModbusMap::INT16, NONE, true, SZ16), 0);
    EXPECT_EQ(map->addEntry(HOLDING, address, uniqueName("nosuchtag"), ModbusMap::INT16, NONE, true, SZ16), 0);
    EXPECT_EQ(map->addEntry(HOLDING, address, hart.getName(), ModbusMap::INT16, NONE, false, SZ16), 0);
    EXPECT_EQ(address, 7);
    EXPECT_EQ(map->getEntry(HOLDING, 7), nullptr);

    EXPECT_EQ(map->addEntry(HOLDING, address, three.getName() + ".2", ModbusMap::INT16, NONE, false, SZ16), 0);
    ASSERT_NE(map->getEntry(HOLDING, 7), nullptr);
    EXPECT_EQ(map->getEntry(HOLDING, 7)->element, 2);
    EXPECT_EQ(map->addEntry(HOLDING, address, listed.getName(), ModbusMap::INT16, NONE, false, SZ16), 0);
    EXPECT_EQ(map->addEntry(HOLDING, address, hart.getName(), ModbusMap::INT16, NONE, true, SZ16), 0);
    EXPECT_EQ(address, 10);
}

TEST(ModbusMap, AddressChecks)
{
    IntVal i(uniqueName("i"), "", 1);
    NumVal n(uniqueName("n"), "", 1.0);
    const std::string in = i.getName(), nn = n.getName();
    struct Step {
        int address;
        const std::string* tag;
        ModbusMap::Conversion conversion;
        int result;
        int addressAfter;
    };
    // Table size 10.
    const Step steps[] = {
        {100, &in, ModbusMap::INT16, 38, 100},  // beyond the table
        {-1, &in, ModbusMap::INT16, 38, -1},    // below it
        {10, &in, ModbusMap::INT16, 38, 10},    // at the table size
        {5, &nn, ModbusMap::DOUBLE, 0, 9},      // total 4
        {5, &in, ModbusMap::INT16, 38, 5},      // an object starts there
        {6, &in, ModbusMap::INT16, 0, 7},       // inside the double, not below the total 4: accepted; total 5
        {2, &in, ModbusMap::INT16, 38, 2},      // below the total
        {9, &nn, ModbusMap::FLOAT, 0, 11},      // last address: the total 7 stays within the table
        {8, &nn, ModbusMap::DOUBLE, 38, 8},     // the total 11 exceeds the table
        {7, &in, ModbusMap::INT16, 38, 7},      // the total kept the refused count: 11
    };
    auto map = makeMap(10);
    for (const Step& step : steps) {
        int address = step.address;
        EXPECT_EQ(map->addEntry(HOLDING, address, *step.tag, step.conversion, NONE, true, SZ16), step.result)
            << "at " << step.address;
        EXPECT_EQ(address, step.addressAfter) << "at " << step.address;
    }
    EXPECT_EQ(map->getEntry(HOLDING, 8), nullptr);
    EXPECT_EQ(map->getEntry(HOLDING, 7), nullptr);
    EXPECT_NE(map->getEntry(HOLDING, 9), nullptr);
    EXPECT_EQ(map->getRegisterSize(HOLDING, 9, 7), 2);
    EXPECT_EQ(map->getRegisterSize(HOLDING, 10, 7), 7);
    EXPECT_EQ(map->getRegisterSize(HOLDING, 0, 7), 7);
}

TEST(ModbusMap, AnObjectAddedBelowAnEarlierOneIsRefusedOnlyBelowTheTotal)
{
    IntVal i(uniqueName("i"), "", 1);
    auto map = makeMap(200);
    int a = 100;
    EXPECT_EQ(map->addEntry(HOLDING, a, i.getName(), ModbusMap::INT32, NONE, true, SZ16), 0);
    int b = 0;
    EXPECT_EQ(map->addEntry(HOLDING, b, i.getName(), ModbusMap::INT16, NONE, true, SZ16), 38);

    auto other = makeMap(200);
    a = 100;
    b = 50;
    EXPECT_EQ(other->addEntry(HOLDING, a, i.getName(), ModbusMap::INT32, NONE, true, SZ16), 0);
    EXPECT_EQ(other->addEntry(HOLDING, b, i.getName(), ModbusMap::INT16, NONE, true, SZ16), 0);
}

TEST(ModbusMap, AStringOfNoRegisterIsStoredWithoutMovingTheAddress)
{
    StrVal one(uniqueName("one"), "", std::string("x"));
    StrVal seven(uniqueName("seven"), "", std::string(7, ' '));
    auto map = makeMap();
    int address = 3;
    EXPECT_EQ(map->addEntry(HOLDING, address, one.getName(), ModbusMap::STRING, NONE, true, SZ16), 0);
    EXPECT_EQ(address, 3);
    EXPECT_NE(map->getEntry(HOLDING, 3), nullptr);
    EXPECT_EQ(map->addEntry(HOLDING, address, seven.getName(), ModbusMap::STRING, NONE, true, SZ16), 38);
    address = 4;
    EXPECT_EQ(map->addEntry(HOLDING, address, seven.getName(), ModbusMap::STRING, NONE, true, SZ16), 0);
    EXPECT_EQ(address, 7);  // 7 bytes: 3 registers
}

TEST(ModbusMap, ConversionsAndRegisterSizesOutsideTheDefinedValuesAreRefused)
{
    IntVal i(uniqueName("i"), "", 1);
    auto map = makeMap();
    int address = 0;
    EXPECT_EQ(map->addEntry(HOLDING, address, i.getName(), static_cast<ModbusMap::Conversion>(7), NONE, true, SZ16),
              38);
    EXPECT_EQ(map->addEntry(HOLDING, address, i.getName(), ModbusMap::INT16, NONE, true,
                            static_cast<ModbusMap::RegSize>(0)),
              38);
    EXPECT_EQ(map->addEntry(static_cast<ModbusMap::Rtype>(4), address, i.getName(), ModbusMap::INT16, NONE, true,
                            SZ16),
              38);
    EXPECT_EQ(address, 0);
    EXPECT_EQ(map->getEntry(HOLDING, 0), nullptr);
    EXPECT_EQ(map->getEntry(static_cast<ModbusMap::Rtype>(-1), 0), nullptr);
    EXPECT_EQ(map->getRegisterMax(static_cast<ModbusMap::Rtype>(9)), 0);
}

TEST(ModbusMap, TableSizesAreBoundByTheModbusAddressSpace)
{
    const std::string name = uniqueName("big");
    {
        ModbusMap full(name, "Modbus Map", 65536, 0, 1, 65536, ModbusMap::STRICT);
        EXPECT_TRUE(full.isCreated());
        EXPECT_EQ(full.getRegisterMax(ModbusMap::COIL), 65536);
        EXPECT_EQ(full.getRegisterMax(ModbusMap::STATUS), 0);
        EXPECT_EQ(full.getRegisterMax(ModbusMap::INPUT), 1);
        EXPECT_EQ(full.getAddrMode(), ModbusMap::STRICT);
        EXPECT_EQ(ModbusMap::findObject(name), &full);
    }
    // A size from a negative configuration value, or just beyond the space: no
    // allocation, no map to find.
    for (unsigned bad : {65537u, static_cast<unsigned>(-1)}) {
        ModbusMap map(name, "Modbus Map", 10, 10, bad, 10, ModbusMap::NORMAL);
        EXPECT_FALSE(map.isCreated());
        EXPECT_EQ(map.getRegisterMax(ModbusMap::COIL), 0);
        EXPECT_EQ(ModbusMap::findObject(name), nullptr);
        IntVal i(uniqueName("i"), "", 1);
        int address = 0;
        EXPECT_EQ(map.addEntry(ModbusMap::COIL, address, i.getName(), ModbusMap::INT16, NONE, true, SZ16), 38);
    }
}

TEST(ModbusMap, TableSizesFromConfigurationAreFitted)
{
    const std::pair<long long, unsigned> fitted[] = {
        {0, 0}, {64, 64}, {65536, 65536}, {65599, 65536}, {4294967296LL, 65536}};
    for (const auto& [configured, expected] : fitted) {
        unsigned size = 7;
        EXPECT_TRUE(ModbusMap::fitRegisterMax(configured, size)) << configured;
        EXPECT_EQ(size, expected) << configured;
    }
    unsigned size = 7;
    EXPECT_FALSE(ModbusMap::fitRegisterMax(-1, size));
    EXPECT_EQ(size, 0u);
}

TEST(ModbusMap, Texts)
{
    std::string out = "junk";
    EXPECT_EQ(ModbusMap::getSwapText(NONE, out), "NONE");
    const std::pair<int, const char*> swaps[] = {
        {2, "BYTES"}, {4, "WORDS"}, {8, "LONGS"}, {6, "BYTES+WORDS"}, {10, "BYTES+LONGS"}, {12, "WORDS+LONGS"},
        {14, "BYTES+WORDS+LONGS"}};
    for (const auto& [bits, text] : swaps) {
        EXPECT_EQ(ModbusMap::getSwapText(static_cast<ModbusMap::SwapOpts>(bits), out), text);
        EXPECT_EQ(ModbusMap::getSwapOpts(text), bits);
    }
    EXPECT_EQ(ModbusMap::getSwapOpts("LONGS+BYTES"), 10);
    EXPECT_EQ(ModbusMap::getSwapOpts("NONE"), 0);
    EXPECT_EQ(ModbusMap::getSwapOpts(""), 0);
    EXPECT_EQ(ModbusMap::getSwapOpts("xWORDSy"), 4);
    EXPECT_EQ(ModbusMap::getSwapOpts("bytes"), 0);

    const std::tuple<const char*, ModbusMap::Conversion, int> conversions[] = {
        {"INT16", ModbusMap::INT16, 1}, {"INT32", ModbusMap::INT32, 2},   {"FLOAT", ModbusMap::FLOAT, 2},
        {"DOUBLE", ModbusMap::DOUBLE, 4}, {"STRING", ModbusMap::STRING, 0}, {"float", ModbusMap::INT16, 0},
        {"", ModbusMap::INT16, 0}};
    for (const auto& [text, conversion, registers] : conversions) {
        int count = 99;
        EXPECT_EQ(ModbusMap::getConversionValue(text, count), conversion) << text;
        EXPECT_EQ(count, registers) << text;
    }
    EXPECT_EQ(ModbusMap::getConversionText(ModbusMap::DOUBLE), "DOUBLE");
    EXPECT_EQ(ModbusMap::getConversionText(static_cast<ModbusMap::Conversion>(5)), "");
    EXPECT_EQ(ModbusMap::getRegisterText(ModbusMap::COIL), "COIL");
    EXPECT_EQ(ModbusMap::getRegisterText(ModbusMap::STATUS), "STATUS");
    EXPECT_EQ(ModbusMap::getRegisterText(ModbusMap::INPUT), "INPUT");
    EXPECT_EQ(ModbusMap::getRegisterText(HOLDING), "HOLDING");
}

TEST(ModbusMap, NameIndex)
{
    // No maps: no lines (alone in its process, as ctest runs it).
    ModbusMap::sIndex.lock();
    const bool noMaps = ModbusMap::sIndex.map().empty();
    ModbusMap::sIndex.unlock();
    if (noMaps) {
        EXPECT_EQ(listedMaps(""), "");
    }

    const std::string name = uniqueName("m");
    auto first = std::make_unique<ModbusMap>(name, "Modbus Map", 1, 1, 1, 1, ModbusMap::NORMAL);
    auto second = std::make_unique<ModbusMap>(name, "Second", 1, 1, 1, 1, ModbusMap::NORMAL);
    EXPECT_EQ(ModbusMap::findObject(name), first.get());
    // The second map under a taken name is complete but cannot be found; deleting it
    // leaves the first in the index.
    second.reset();
    EXPECT_EQ(ModbusMap::findObject(name), first.get());

    auto longer = std::make_unique<ModbusMap>(name + "_with_a_longer_name", "Other", 1, 1, 1, 1, ModbusMap::NORMAL);
    std::string padded = name;
    padded.resize(20, ' ');
    EXPECT_EQ(listedMaps(name), padded + ": Modbus Map\r\n" + name + "_with_a_longer_name: Other\r\n");

    // The recursive index lock: a lookup inside a held lock.
    ModbusMap::sIndex.lock();
    EXPECT_EQ(ModbusMap::findObject(name), first.get());
    ModbusMap::sIndex.unlock();

    first.reset();
    EXPECT_EQ(ModbusMap::findObject(name), nullptr);
}

TEST(ModbusMap, UsersAttachByName)
{
    auto map = makeMap(1);
    EXPECT_EQ(ModbusMap::attach(uniqueName("none")), nullptr);
    EXPECT_EQ(ModbusMap::attach(map->getName()), map.get());
    EXPECT_EQ(ModbusMap::attach(map->getName()), map.get());
    EXPECT_EQ(map->getUsers(), 2);
    map->detach();
    map->detach();
    EXPECT_EQ(map->getUsers(), 0);
}

// A slave may find a map while the map builder still fills it (a master connecting
// during a reload): it must see each object whole or not at all. The race itself
// shows under ThreadSanitizer.
TEST(ModbusMap, ASlaveMayServeAMapWhileItIsFilled)
{
    constexpr int objects = 125;
    std::vector<std::unique_ptr<Dbase>> tags;
    for (int i = 0; i < objects; ++i)
        tags.emplace_back(new IntVal(uniqueName("t"), "", i + 1));
    const std::string name = uniqueName("filling");
    std::atomic<bool> filled{false};
    std::atomic<int> served{0};
    std::thread slave([&] {
        while (!filled) {
            ModbusMap* map = ModbusMap::attach(name);
            if (map == nullptr)
                continue;
            const mbtest::Bytes reply = mbtest::process(map, mbtest::hex("03 00 00 00 7d"));
            // Register k holds k + 1 once its object is in, zeros before.
            for (size_t i = 2; i + 1 < reply.size(); i += 2) {
                const int value = reply[i] << 8 | reply[i + 1];
                EXPECT_TRUE(value == 0 || value == static_cast<int>(i / 2)) << "register " << i / 2 - 1;
            }
            map->detach();
            ++served;
        }
    });
    ModbusMap map(name, "Modbus Map", 0, 0, 0, objects, ModbusMap::NORMAL);
    while (served == 0)
        std::this_thread::yield();
    int address = 0;
    for (const auto& tag : tags)
        EXPECT_EQ(map.addEntry(HOLDING, address, tag->getName(), ModbusMap::INT16, NONE, false, SZ16), 0);
    filled = true;
    slave.join();
}
