// zkvsp's and loopscan's pure parts: the names, addresses and ports a tunnel
// accepts, its state file, loopscan's command lines and the lines it prints, and
// how it tells a silent line from one that has closed.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "LoopScan.h"
#include "VirtualCom.h"

namespace {

TEST(VirtualCom, NamesAddressesAndPorts)
{
    struct Name {
        const char* text;
        bool ok;
    } names[] = {{"COM1", true}, {"COM19", true}, {"COM255", true}, {"COM0", false}, {"COM256", false},
                 {"COM01", false}, {"com1", false}, {"COM", false}, {"COM1 ", false}, {"../COM1", false},
                 {"COM1/x", false}};
    for (const Name& n : names)
        EXPECT_EQ(standin::validComName(n.text), n.ok) << n.text;

    // Nothing that socat would read as a further address part or option.
    struct Address {
        const char* text;
        bool ok;
    } addresses[] = {{"192.168.1.250", true}, {"127.0.0.1", true}, {"gw-1.example", true}, {"localhost", true},
                     {"", false}, {"127.0.0.1:80", false}, {"host,fork", false}, {"a!!b", false}, {"a b", false},
                     {"-host", false}, {"host-", false}, {"a..b", false}, {"host.", false}, {"::1", false},
                     {"$(reboot)", false}, {"a;b", false}};
    for (const Address& a : addresses)
        EXPECT_EQ(standin::validAddress(a.text), a.ok) << a.text;
    EXPECT_FALSE(standin::validAddress(std::string(254, 'a')));

    struct Port {
        const char* text;
        int value;  // 0: refused
    } ports[] = {{"772", 772}, {"1", 1}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"-1", 0}, {"+5", 0},
                 {"", 0}, {"0772", 0}, {"80x", 0}, {"99999999999", 0}};
    for (const Port& p : ports)
        EXPECT_EQ(standin::parsePort(p.text).value_or(0), p.value) << p.text;
}

TEST(VirtualCom, StateFile)
{
    const standin::VirtualComPort v{"COM4", "192.168.1.250", 772, 4321};
    EXPECT_EQ(standin::describe(v), "COM4 192.168.1.250:772 connected");
    std::optional<standin::VirtualComPort> back = standin::parseState(standin::formatState(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->com, "COM4");
    EXPECT_EQ(back->address, "192.168.1.250");
    EXPECT_EQ(back->port, 772);
    EXPECT_EQ(back->pid, 4321);
    // A state file that was tampered with names nothing to kill or link.
    for (const char* text : {"COM=COM4\nADDRESS=h\nPORT=772\n", "COM=../x\nADDRESS=h\nPORT=772\nPID=9\n",
                             "COM=COM4\nADDRESS=h,fork\nPORT=772\nPID=9\n", "COM=COM4\nADDRESS=h\nPORT=772\nPID=1\n",
                             "COM=COM4\nADDRESS=h\nPORT=0\nPID=9\n", ""})
        EXPECT_FALSE(standin::parseState(text)) << text;
}

TEST(LoopScan, CommandLines)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        bool list, status;
        int mask;  // -1: none
        int method;  // -1: no settings
    } cases[] = {
        {{"COM4", "-rdl"}, true, true, false, -1, -1},
        {{"COM4", "-rads"}, true, false, true, -1, -1},
        {{"COM4", "-wm=1", "-wrl=1:1", "-wmm=1", "-wlm=0", "-rl=32833"}, true, false, false, 32833, 0},
        {{"COM4", "-wm=1", "-wrl=1:1", "-wmm=1", "-wlm=1", "-rl=65535"}, true, false, false, 65535, 1},
        {{"-rl=0", "COM4"}, true, false, false, 0, -1},
        {{"COM4"}, false, false, false, -1, -1},
        {{"-rdl"}, false, false, false, -1, -1},
        {{"COM4", "-rdl", "-rads"}, false, false, false, -1, -1},
        {{"COM4", "-rdl", "-rl=1"}, false, false, false, -1, -1},
        {{"COM4", "COM5", "-rdl"}, false, false, false, -1, -1},
        {{"COM4", "-rl=65536"}, false, false, false, -1, -1},
        {{"COM4", "-rl=-1"}, false, false, false, -1, -1},
        {{"COM4", "-wlm=2"}, false, false, false, -1, -1},
        {{"COM4", "-wrl=1"}, false, false, false, -1, -1},
        {{"COM4", "-wrl=1:256"}, false, false, false, -1, -1},
        {{"COM4", "-wm="}, false, false, false, -1, -1},
        {{"COM4", "-x"}, false, false, false, -1, -1},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<loopscan::Request> r = loopscan::parseArguments(c.args, error);
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        ASSERT_EQ(r.has_value(), c.ok) << line << error;
        if (!r)
            continue;
        EXPECT_EQ(r->com, "COM4");
        EXPECT_EQ(r->readDeviceList, c.list) << line;
        EXPECT_EQ(r->readStatus, c.status) << line;
        EXPECT_EQ(r->rebuildMask ? *r->rebuildMask : -1, c.mask) << line;
        EXPECT_EQ(r->settings ? r->settings->searchMethod : -1, c.method) << line;
    }
    std::string error;
    std::optional<loopscan::Request> r =
        loopscan::parseArguments({"COM4", "-wm=2", "-wrl=3:4", "-wmm=5", "-wlm=1", "-rl=258"}, error);
    ASSERT_TRUE(r);
    EXPECT_EQ(loopscan::settingsData(*r->settings), (std::vector<uint8_t>{2, 3, 4, 5, 1}));
    EXPECT_EQ(loopscan::maskData(*r->rebuildMask), (std::vector<uint8_t>{1, 2}));
}

std::vector<uint8_t> entry(const std::string& tag, const std::string& descriptor)
{
    std::vector<uint8_t> e = {0, 5, 1, 0x2A, 0x0B, 0x00, 0x00, 0x12};
    for (size_t i = 0; i < 32; ++i)
        e.push_back(i < tag.size() ? static_cast<uint8_t>(tag[i]) : 0);
    for (size_t i = 0; i < 32; ++i)
        e.push_back(i < descriptor.size() ? static_cast<uint8_t>(descriptor[i]) : 0);
    return e;
}

TEST(LoopScan, OutputLines)
{
    EXPECT_EQ(loopscan::multiplexerLine({0x20, 0x4D, 0x00, 0x01, 0x01}), "Multiplexer = 204D000101");
    struct Case {
        std::string tag, descriptor, line;
    } cases[] = {
        {"TT201", "Temperature, main", "Device = 2A0B000012,5,1,TT201,Temperature, main"},
        {"TT,201", "x", "Device = 2A0B000012,5,1,TT 201,x"},  // the fourth field holds no comma
        {"A\r\nMultiplexer = 1", "B\nDevice = x", "Device = 2A0B000012,5,1,A  Multiplexer = 1,B Device = x"},
        {"", "", "Device = 2A0B000012,5,1,,"},
        {std::string(32, 'T'), std::string(32, 'D'),
         "Device = 2A0B000012,5,1," + std::string(32, 'T') + "," + std::string(32, 'D')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopscan::deviceLine(entry(c.tag, c.descriptor)).value_or("none"), c.line) << c.tag;
    std::vector<uint8_t> shortEntry = entry("T", "D");
    shortEntry.pop_back();
    EXPECT_FALSE(loopscan::deviceLine(shortEntry));

    EXPECT_EQ(loopscan::statusLine({0x40, 0, 0, 0, 0, 0}), "Additional device status : 40 00 00 00 00");
    EXPECT_EQ(loopscan::statusLine({0x01, 0xAB}), "Additional device status : 01 AB 00 00 00");

    // The long address of command 0's reply: type byte 1 without its top bits, id.
    std::vector<uint8_t> identity = {254, 0xE0, 0x4D, 5, 7, 1, 1, 8, 0, 0x00, 0x01, 0x01};
    EXPECT_EQ(loopscan::longAddressOf(identity), (std::vector<uint8_t>{0x20, 0x4D, 0x00, 0x01, 0x01}));
    identity.pop_back();
    EXPECT_FALSE(loopscan::longAddressOf(identity));
}

// A tunnel whose connection ended closes the COM port under loopscan: that is told
// at once, not after the search as a multiplexer that does not answer.
TEST(LoopScan, AClosedLineIsToldAtOnce)
{
    loopscan::Request request;
    request.com = "COM1";
    request.readDeviceList = true;
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    shutdown(line[1], SHUT_WR);
    std::string error;
    EXPECT_FALSE(loopscan::run(request, line[0], error));
    EXPECT_EQ(error, "The line of COM1 has closed");
    close(line[0]);
    close(line[1]);
}

}  // namespace
