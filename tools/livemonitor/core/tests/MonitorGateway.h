#pragma once
// The gateway program serving intercom on a free loopback port with every tag that
// livemonitor polls: the system tags, the loop's tags and devices of loop 0.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "AppRunner.h"
#include "ChildProcess.h"
#include "IntercomClient.h"
#include "PollList.h"

namespace monitortest {

/// SYS, L0 and devices L0D0 to L0D<devices - 1>, with L0:MAXDEV = maxDev.
inline std::string monitorIni(int devices, int maxDev)
{
    std::string ini = "[DATABASES]\nSYS\nL0\n";
    for (int d = 0; d < devices; ++d)
        ini += "L0D" + std::to_string(d) + "\n";
    ini += "[SYS]\nNAME=SYS\nDATA=SYSDATA\n[SYSDATA]\n"
           "PRODUCT,TYPE=3,SZ=32,DESC=Product,KV3PLUS\n"
           "NAME,TYPE=3,SZ=32,DESC=Name,Boiler\n"
           "VERSION,TYPE=3,SZ=32,DESC=Version,3.0.1\n"
           "FIRMWARE,TYPE=3,SZ=32,DESC=Firmware,3.0.1\n"
           "CONFIG,TYPE=3,SZ=32,DESC=Configuration,1.2.3\n"
           "SERIALNO,TYPE=3,SZ=32,DESC=Serial number,SN-0042\n"
           "RUNOK,TYPE=1,DESC=Run status,1\n"
           "ERROR,TYPE=1,DESC=Error status,0\n"
           "[L0]\nNAME=L0\nDATA=L0DATA\n[L0DATA]\n"
           "MAXDEV,TYPE=1,DESC=Devices,"
        + std::to_string(maxDev) + "\nMADDR,TYPE=1,DESC=Primary master,1\n";
    for (int d = 0; d < devices; ++d) {
        const std::string db = "L0D" + std::to_string(d);
        ini += "[" + db + "]\nNAME=" + db + "\nDATA=" + db + "DATA\n[" + db + "DATA]\n";
        for (const char* suffix : deviceTagSuffixes) {
            const std::string s = suffix;
            if (s == "TAG" || s == "MSG" || s == "DESC")
                ini += s + ",TYPE=3,SZ=16,DESC=" + s + " text,D" + std::to_string(d) + s + "\n";
            else if (s == "PV" || s == "SV" || s == "TV" || s == "QV" || s.rfind("PVLOOP", 0) == 0 || s == "PVPR" ||
                     s == "PVTRANSUPLIM" || s == "PVTRANSLOWLIM" || s == "PVTRANSMINSPAN" || s == "PVURV" ||
                     s == "PVLRV" || s == "PVDAMP")
                ini += s + ",TYPE=2,DESC=" + s + " number," + std::to_string(d) + ".5\n";
            else
                ini += s + ",TYPE=1,DESC=" + s + " integer," + std::to_string(d + 1) + "\n";
        }
    }
    return ini;
}

class MonitorGateway {
public:
    MonitorGateway(const std::string& program, int devices, int maxDev)
        : port_(testsupport::freeLoopbackPort(SOCK_STREAM)),
          gateway_(program, monitorIni(devices, maxDev),
                   "ini -l master\ndb -l\ninetd -p=" + std::to_string(port_) + " intercom &\n")
    {
    }
    bool start()
    {
        if (gateway_.start(port_))
            return true;
        ADD_FAILURE() << "gateway did not start: " << gateway_.device().read("console.txt");
        return false;
    }
    void stop() { gateway_.stop(); }
    uint16_t port() const { return port_; }

    /// Writes one Integer over intercom with the test client (message 4).
    bool writeInt(const std::string& name, int32_t value)
    {
        testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(port_));
        auto tags = client.lookUp({name});
        if (!tags || tags->size() != 1)
            return false;
        testsupport::Bytes bytes;
        testsupport::appendInt(bytes, value);
        auto reply = client.call(testsupport::writeRequest(0, 1, tags->front().id, bytes));
        return reply && *reply == testsupport::Bytes{4};
    }
    /// Writes element 0 of a String the same way.
    bool writeText(const std::string& name, const std::string& text)
    {
        testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(port_));
        auto tags = client.lookUp({name});
        if (!tags || tags->size() != 1)
            return false;
        testsupport::Bytes bytes;
        testsupport::appendText(bytes, text, tags->front().size);
        auto reply = client.call(testsupport::writeRequest(0, 1, tags->front().id, bytes));
        return reply && *reply == testsupport::Bytes{4};
    }

private:
    uint16_t port_;
    testsupport::GatewayProcess gateway_;
};

}  // namespace monitortest
