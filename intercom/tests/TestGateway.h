#pragma once
// The gateway program serving intercom on a free loopback port, with the tags the
// client and console tests read:
// - T: one tag of each type and form (single and 3-element Integer and Numeric,
//   Strings of size 8 and 16, attribute and group bits);
// - BULK: 2,100 Integer tags whose names fill all 32 bytes of a descriptor, more
//   than several list-all blocks and look-up replies hold;
// - BIG: 300 Strings of 255 bytes, whose values fill more than one reply;
// - WIDE: an Integer of 256 elements (each holding its index), more than a
//   descriptor's element byte counts, as the HART driver's CMDSTAT and CMDTS.
// Text values that the ini would compute as expressions ("12abc") are written over
// intercom after the start, with the test client.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AppRunner.h"
#include "ChildProcess.h"
#include "IntercomClient.h"

namespace intercomtest {

inline constexpr int bulkTags = 2100;
inline constexpr int bigTags = 300;
inline constexpr int wideElements = 256;

/// "BULK:TAG_WITH_A_LONG_NAME_000042": 32 characters.
inline std::string bulkName(int i)
{
    char name[40];
    std::snprintf(name, sizeof name, "BULK:TAG_WITH_A_LONG_NAME_%06d", i);
    return name;
}

inline std::string bigName(int i)
{
    return "BIG:S" + std::to_string(1000 + i);
}

inline std::string masterIni()
{
    std::string ini =
        "[DATABASES]\nT\nBULK\nBIG\nWIDE\n"
        "[T]\nNAME=T\nDATA=TDATA\n"
        "[TDATA]\n"
        "INT1,TYPE=1,DESC=An integer,-7\n"
        "INT3,TYPE=1,ELEM=3,DESC=Three integers,10,20,30\n"
        "NUM1,TYPE=2,DESC=A number,2.9\n"
        "NUMNEG,TYPE=2,DESC=A negative number,-2.9\n"
        "NUM3,TYPE=2,ELEM=3,DESC=Three numbers,1.5,2.5,3.5\n"
        "STR8,TYPE=3,SZ=8,DESC=A short text\n"
        "STRNUM,TYPE=3,SZ=16,DESC=Digits and letters\n"
        "STRTEXT,TYPE=3,SZ=16,DESC=No digits\n"
        "FLAGS,TYPE=1,ATTR=5,GROUP=258,DESC=Attribute and group bits,0\n"
        "[BULK]\nNAME=BULK\nDATA=BULKDATA\n"
        "[BULKDATA]\n";
    for (int i = 0; i < bulkTags; ++i)
        ini += bulkName(i).substr(5) + ",TYPE=1," + std::to_string(i) + "\n";
    ini += "[BIG]\nNAME=BIG\nDATA=BIGDATA\n[BIGDATA]\n";
    for (int i = 0; i < bigTags; ++i)
        ini += bigName(i).substr(4) + ",TYPE=3,SZ=255\n";
    ini += "[WIDE]\nNAME=WIDE\nDATA=WIDEDATA\n[WIDEDATA]\nCMDSTAT,TYPE=1,ELEM=256,DESC=Wide";
    for (int i = 0; i < wideElements; ++i)
        ini += "," + std::to_string(i);
    return ini + "\n";
}

inline constexpr int tTags = 9;
inline constexpr int allTags = tTags + bulkTags + bigTags + 1;

/// Starts the gateway; values that the ini cannot hold are written over intercom.
class TestGateway {
public:
    TestGateway()
        : port_(testsupport::freeLoopbackPort(SOCK_STREAM)),
          gateway_(KV3_GATEWAY_PROGRAM, masterIni(),
                   "ini -l master\ndb -l\ninetd -p=" + std::to_string(port_) + " intercom &\n")
    {
    }

    /// False (with a test failure) when the gateway did not come up.
    bool start()
    {
        if (!gateway_.start(port_)) {
            ADD_FAILURE() << "gateway did not start: " << gateway_.device().read("console.txt");
            return false;
        }
        return writeText("T:STR8", "AB", 8) && writeText("T:STRNUM", "12abc", 16) &&
               writeText("T:STRTEXT", "abc", 16) && writeText(bigName(bigTags - 1), "last of the big ones", 255);
    }

    void stop() { gateway_.stop(); }
    uint16_t port() const { return port_; }

    /// Writes a text over intercom with the test client (message 4).
    bool writeText(const std::string& name, const std::string& text, size_t size)
    {
        testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(port_));
        auto tags = client.lookUp({name});
        if (!tags || tags->size() != 1)
            return false;
        testsupport::Bytes value;
        testsupport::appendText(value, text, size);
        auto reply = client.call(testsupport::writeRequest(0, 1, tags->front().id, value));
        return reply && *reply == testsupport::Bytes{4};
    }

    /// The descriptor of a tag as the test client decodes it.
    testsupport::IntercomTag describe(const std::string& name)
    {
        testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(port_));
        auto tags = client.lookUp({name});
        EXPECT_TRUE(tags && tags->size() == 1) << name;
        return tags && !tags->empty() ? tags->front() : testsupport::IntercomTag{};
    }

private:
    uint16_t port_;
    testsupport::GatewayProcess gateway_;
};

}  // namespace intercomtest
