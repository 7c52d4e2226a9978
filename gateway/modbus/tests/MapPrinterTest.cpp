// Map print modes as golden texts.

#include <gtest/gtest.h>

#include <sstream>

#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "MapPrinter.h"

namespace {

// COIL 0: an upload-reply tag (flag U); STATUS 9; INPUT 3: a string of 9 bytes;
// HOLDING 12: element 1 of a number tag with a write watch (flag D), FLOAT,
// BYTES+WORDS.
struct PrintFixture {
    IntVal pump{"MBTP:PUMP", "Pump", std::vector<int>{1, 0}, 0, 0x10000};
    IntVal alarm{"MBTP:ALARM", "Alarm", 0};
    StrVal text{"MBTP:TAG", "Tag", std::string(9, ' ')};
    NumVal flow{"MBTP:FLOW", "Flow rate", std::vector<double>{0.0, 1.0}, 0, 0x20000};
    ModbusMap map{"MBTPMAP", "Modbus Map", 10, 10, 10, 20, ModbusMap::NORMAL};

    PrintFixture()
    {
        add(ModbusMap::COIL, 0, "MBTP:PUMP", ModbusMap::INT16, ModbusMap::NONE);
        add(ModbusMap::STATUS, 9, "MBTP:ALARM", ModbusMap::INT16, ModbusMap::NONE);
        add(ModbusMap::INPUT, 3, "MBTP:TAG", ModbusMap::STRING, ModbusMap::NONE);
        add(ModbusMap::HOLDING, 12, "MBTP:FLOW.1", ModbusMap::FLOAT,
            static_cast<ModbusMap::SwapOpts>(ModbusMap::BYTES | ModbusMap::WORDS));
    }
    void add(ModbusMap::Rtype type, int address, const std::string& ref, ModbusMap::Conversion conversion,
             ModbusMap::SwapOpts swap)
    {
        ASSERT_EQ(map.addEntry(type, address, ref, conversion, swap, true, ModbusMap::SZ16), 0);
    }
    std::string print(int mode)
    {
        std::ostringstream os;
        os.fill('*');
        MapPrinter::printModbusMap(os, map, static_cast<ModbusMap::PrintMode>(mode));
        EXPECT_EQ(os.fill(), ' ');
        return os.str();
    }
};

const char* const headers =
    "\r\nCOIL REGISTERS\r\n~~~~~~~~~~~~~~\r\n"
    "\r\nSTATUS REGISTERS\r\n~~~~~~~~~~~~~~~~\r\n"
    "\r\nINPUT REGISTERS\r\n~~~~~~~~~~~~~~~\r\n"
    "\r\nHOLDING REGISTERS\r\n~~~~~~~~~~~~~~~~~\r\n";

}  // namespace

TEST(MapPrinter, Normal)
{
    PrintFixture f;
    EXPECT_EQ(f.print(0),
              "\r\nCOIL REGISTERS\r\n~~~~~~~~~~~~~~\r\n"
              "0000 [0x0000] INT16   MBTP:PUMP {U}                    Pump \r\n"
              "\r\nSTATUS REGISTERS\r\n~~~~~~~~~~~~~~~~\r\n"
              "0009 [0x0009] INT16   MBTP:ALARM                       Alarm \r\n"
              "\r\nINPUT REGISTERS\r\n~~~~~~~~~~~~~~~\r\n"
              "0003 [0x0003] STRING  MBTP:TAG                         Tag \r\n"
              "\r\nHOLDING REGISTERS\r\n~~~~~~~~~~~~~~~~~\r\n"
              "0012 [0x000c] FLOAT   MBTP:FLOW.1 {D}                  Flow rate \r\n");
}

TEST(MapPrinter, Verbose)
{
    PrintFixture f;
    EXPECT_EQ(f.print(1),
              "\r\nCOIL REGISTERS\r\n~~~~~~~~~~~~~~\r\n"
              "Address             : 0000\r\n"
              "Register            : COIL\r\n"
              "Register Size       : 2\r\n"
              "Object Name         : MBTP:PUMP\r\n"
              "Swap Options        : NONE\r\n"
              "Conversion          : INT16\r\n"
              "\r\n"
              "\r\nSTATUS REGISTERS\r\n~~~~~~~~~~~~~~~~\r\n"
              "Address             : 0009\r\n"
              "Register            : STATUS\r\n"
              "Register Size       : 2\r\n"
              "Object Name         : MBTP:ALARM\r\n"
              "Swap Options        : NONE\r\n"
              "Conversion          : INT16\r\n"
              "\r\n"
              "\r\nINPUT REGISTERS\r\n~~~~~~~~~~~~~~~\r\n"
              "Address             : 0003\r\n"
              "Register            : INPUT\r\n"
              "Register Size       : 2\r\n"
              "Object Name         : MBTP:TAG\r\n"
              "Swap Options        : NONE\r\n"
              "Conversion          : STRING\r\n"
              "\r\n"
              "\r\nHOLDING REGISTERS\r\n~~~~~~~~~~~~~~~~~\r\n"
              "Address             : 0012\r\n"
              "Register            : HOLDING\r\n"
              "Register Size       : 2\r\n"
              "Object Name         : MBTP:FLOW.1\r\n"
              "Swap Options        : BYTES+WORDS\r\n"
              "Conversion          : FLOAT\r\n"
              "\r\n");
}

TEST(MapPrinter, Csv)
{
    PrintFixture f;
    EXPECT_EQ(f.print(2),
              "COIL,0000,NONE,INT16,MBTP:PUMP,Pump {U},1\r\n"
              "STATUS,0009,NONE,INT16,MBTP:ALARM,Alarm,1\r\n"
              "INPUT,0003,NONE,STRING,MBTP:TAG,Tag,4\r\n"
              "HOLDING,0012,BYTES+WORDS,FLOAT,MBTP:FLOW.1,Flow rate {D},2\r\n");
}

TEST(MapPrinter, Citect)
{
    PrintFixture f;
    EXPECT_EQ(f.print(3),
              "MBTP_PUMP_C,DIGITAL,KV3E,00001,,,,,,,Pump\r\n"
              "MBTP_ALARM_S,DIGITAL,KV3E,10010,,,,,,,Alarm\r\n"
              "MBTP_TAG_I,STRING,KV3E,30004,,,,,,,Tag\r\n"
              "MBTP_FLOW_H_1,REAL,KV3E,40013,,,,,,,Flow rate\r\n");
}

TEST(MapPrinter, EditAndOtherModesPrintTheHeadersOnly)
{
    PrintFixture f;
    EXPECT_EQ(f.print(4), headers);
    EXPECT_EQ(f.print(9), headers);
    EXPECT_EQ(f.print(-1), headers);
}

TEST(MapPrinter, FlagsNeedTheirElementAndType)
{
    PrintFixture f;
    int address = 5;
    // Element 1 of the upload-reply tag: no U; element 1 of the watched tag outside
    // HOLDING: no D; element 0 of it in HOLDING: no D either.
    f.add(ModbusMap::COIL, address, "MBTP:PUMP.1", ModbusMap::INT16, ModbusMap::NONE);
    address = 6;
    f.add(ModbusMap::COIL, address, "MBTP:FLOW.1", ModbusMap::INT16, ModbusMap::NONE);
    address = 2;
    f.add(ModbusMap::HOLDING, address, "MBTP:FLOW", ModbusMap::INT32, ModbusMap::LONGS);
    std::ostringstream os;
    MapPrinter::printModbusMapEntris(os, f.map, ModbusMap::COIL, ModbusMap::PRINT_CSV);
    MapPrinter::printModbusMapEntris(os, f.map, ModbusMap::HOLDING, ModbusMap::PRINT_CSV);
    EXPECT_EQ(os.str(),
              "COIL,0000,NONE,INT16,MBTP:PUMP,Pump {U},1\r\n"
              "COIL,0005,NONE,INT16,MBTP:PUMP.1,Pump,1\r\n"
              "COIL,0006,NONE,INT16,MBTP:FLOW.1,Flow rate,1\r\n"
              "HOLDING,0002,LONGS,INT32,MBTP:FLOW,Flow rate,2\r\n"
              "HOLDING,0012,BYTES+WORDS,FLOAT,MBTP:FLOW.1,Flow rate {D},2\r\n");
    std::ostringstream one;
    MapPrinter::printModbusMapEntry(one, f.map.getEntry(ModbusMap::COIL, 5), ModbusMap::COIL, 5,
                                    ModbusMap::PRINT_CITECT);
    EXPECT_EQ(one.str(), "MBTP_PUMP_C_1,DIGITAL,KV3E,00006,,,,,,,Pump\r\n");
    std::ostringstream none;
    MapPrinter::printModbusMapEntry(none, nullptr, ModbusMap::COIL, 5, ModbusMap::PRINT_NORMAL);
    EXPECT_EQ(none.str(), "");
}
