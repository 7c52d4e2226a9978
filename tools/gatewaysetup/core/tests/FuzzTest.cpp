// Random input for the readers of project files, text files and ct.cfg: the
// record's limits hold whatever comes, and whatever the reader made is written
// and read back unchanged.

#include <gtest/gtest.h>

#include <random>

#include "DeviceTypeTable.h"
#include "ProjectFile.h"
#include "TextFile.h"

namespace {

bool validUtf8(const std::string& s)
{
    // decodeLines keeps valid UTF-8 unchanged: one line without line ends in, the same out.
    if (s.find_first_of("\r\n") != std::string::npos)
        return false;
    std::vector<std::string> again = textfile::decodeLines(s);
    return s.empty() ? again.empty() : (again.size() == 1 && again[0] == s);
}

class Random {
public:
    explicit Random(uint32_t seed) : gen_(seed) {}
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen_); }
    std::string bytes(size_t maxLen)
    {
        std::string s(below(maxLen + 1), '\0');
        for (char& c : s)
            c = static_cast<char>(below(256));
        return s;
    }
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

private:
    std::mt19937 gen_;
};

const std::vector<std::string> keys = {
    "DEVICE COUNT:", "POLLING DEFERRAL MODE:", "SERIAL PORT FUNCTION:", "SERIAL PORT TYPE:",
    "SERIAL PORT BAUDRATE:", "SERIAL PORT PARITY:", "SERIAL PORT STOPBITS:", "MODBUS RTU ADDRESS:",
    "AUTOMATIC MODBUS MAP:", "KVX TAGNAME:", "MODE:", "REMOTE IP:", "BRIDGE NETWORK BUFFER TIME:",
    "KVX PRIMARY MASTER:", "MODBUS FLOAT SWAP BYTES:", "MODBUS FLOAT SWAP WORDS:", "MODBUS FLOAT SWAP LONGS:",
    "MODBUS NAN CTRL:", "FOR DEVICE:", "DEVICE NAME:", "TYPE:", "POLL ADDRESS:", "LONG ADDRESS:", "ENABLE:",
    "HARTCMD:", "CMDARGS:", "VCP PORT NUMBER:", "MTCP PORT NUMBER:", "MENCAP PORT NUMBER:",
    "INTERCOM PORT NUMBER:", "SYSLOG PORT NUMBER:", "HARTIPTCP PORT NUMBER:", "TMS ADDRESS:", "TMS ENABLE:",
    "KVX VERSION:", "", "X:"};
const std::vector<std::string> values = {
    "0", "1", "-1", "15", "16", "17", "50", "63", "64", "2147483647", "2147483648", "-2147483649", " 7", "+3",
    "3 ", "x", "", "1 2 3", "1 2 3 4", "1 2 3 4 5", "9 8 7 6 5 4 3 2 1 0", "\t2\t3  4", "\xC3\xA9", "a,b(c);d",
    "\xFF\xFE", std::string(100, 'z'), "1a2b3c4d5e", "MULTIPLEXOR"};

void expectWithinLimits(const ProjectRecord& r)
{
    ASSERT_GE(r.deviceCount, 0);
    ASSERT_LE(r.deviceCount, maxDevices);
    for (const HartDevice& d : r.devices) {
        ASSERT_GE(d.commandCount, 0);
        ASSERT_LE(d.commandCount, maxCommands);
        for (const HartCommand& c : d.commands) {
            ASSERT_GE(c.argCount, 0);
            ASSERT_LE(c.argCount, maxCommandArgs);
        }
        ASSERT_TRUE(validUtf8(d.deviceName.str()));
        ASSERT_TRUE(validUtf8(d.longAddress.str()));
    }
    ASSERT_TRUE(validUtf8(r.tagName.str()));
    ASSERT_TRUE(validUtf8(r.timeServerAddress.str()));
}

TEST(Fuzz, ProjectFileReader)
{
    Random rnd(20240601);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> lines;
        size_t n = rnd.below(80);
        for (size_t i = 0; i < n; ++i) {
            if (rnd.below(10) == 0)
                lines.push_back(rnd.bytes(40));
            else
                lines.push_back(rnd.pick(keys) + rnd.pick(values));
        }
        // Through the file decoder too, as a file would come.
        std::string file;
        for (const std::string& l : lines)
            file += l + (rnd.below(2) ? "\r\n" : "\n");
        if (rnd.below(4) == 0)
            file = rnd.bytes(4) + file;
        ProjectRecord r;
        SetProjectDefaults(r);
        parseProjectLines(r, textfile::decodeLines(file));
        expectWithinLimits(r);
        if (HasFatalFailure())
            return;

        std::vector<std::string> written = projectFileLines(r);
        ProjectRecord back;
        SetProjectDefaults(back);
        parseProjectLines(back, textfile::decodeLines(textfile::encodeLines(written)));
        ASSERT_EQ(projectFileLines(back), written) << "round " << round;
    }
}

TEST(Fuzz, TextDecoderGivesUtf8Lines)
{
    Random rnd(7);
    for (int round = 0; round < 5000; ++round) {
        std::string bytes = rnd.bytes(64);
        static const std::vector<std::string> marks = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF",
                                                       std::string("\xFF\xFE\0\0", 4), std::string("\0\0\xFE\xFF", 4)};
        bytes = rnd.pick(marks) + bytes;
        for (const std::string& line : textfile::decodeLines(bytes))
            ASSERT_TRUE(validUtf8(line)) << testing::PrintToString(bytes);
    }
}

TEST(Fuzz, DeviceTypeTableReader)
{
    Random rnd(99);
    const std::vector<std::string> words = {"DEV_TYPE", "DEV_TYPE ", "a.ini", "\t", " ", "x", std::string(63, 'y'),
                                            std::string(64, 'y'), "\r", "T1"};
    for (int round = 0; round < 500; ++round) {
        std::vector<std::string> lines;
        size_t n = rnd.below(400);
        for (size_t i = 0; i < n; ++i) {
            std::string line = rnd.below(2) ? "DEV_TYPE " : "";
            size_t parts = rnd.below(10);
            for (size_t p = 0; p < parts; ++p)
                line += rnd.pick(words) + (rnd.below(3) ? " " : "");
            if (rnd.below(20) == 0)
                line = rnd.bytes(30);
            lines.push_back(line);
        }
        DeviceTypeTable table;
        table.parse(lines);
        ASSERT_LE(table.count(), DeviceTypeTable::maxRows);
        for (const DeviceTypeRow& row : table.rows())
            for (const std::string* t : {&row.typeName, &row.deviceTemplate, &row.systemMap1, &row.systemMap2,
                                         &row.systemMap3, &row.deviceMapTemplate}) {
                ASSERT_FALSE(t->empty());
                ASSERT_LE(t->size(), DeviceTypeTable::maxTextBytes);
                ASSERT_EQ(t->find_first_of(" \t\r\n"), std::string::npos);
            }
    }
}

}  // namespace
