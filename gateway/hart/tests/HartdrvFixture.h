#pragma once
// The HART master driver in a test: a configuration of three devices, the tags it
// binds, and either a stand-in for the data link (the test holds the loop objects
// and plays hartprot's part, byte for byte) or the whole HART stack on a socat line
// with the simulated field device behind it.
//
// Devices of the standard configuration:
//   0  polling address 3: commands 0, 3 (defined twice, the later one stands), 6,
//      12 and 20 (configuration upload), 17 (a write command on MESSAGE.1), 106
//   1  unique identifier CA1B2C3D4E (0A1B2C3D4E: the two top bits are cleared), the
//      same commands
//   2  unique identifier 0E0F101112: commands 35 (a write command on URV.1 after
//      command 38), 38 and 130 (device-specific: its request item and second reply
//      item are bound to L0D2D: tags)

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppHartdrv.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassNumVal.h"
#include "ClassQueue.h"
#include "ClassStrVal.h"
#include "HartFixture.h"
#include "HartNames.h"
#include "HartSim.h"
#include "SerialPeer.h"

namespace hartdrvtest {

inline constexpr const char* kStandardMaster = R"([SYSTEM]
OPERMODE=0
[HART]
MAXDEVL0=3
[HARTDEVSL0]
0=UNIV,3
1=UNIV,CA1B2C3D4E
2=POSITIONER,0E0F101112
[UNIV]
CMDS=UNIVCMDS
[UNIVCMDS]
UNIVREAD
UNIVWRITE
[UNIVREAD]
0,MSG0
3,MSG3OLD
3,MSG3
12,MSG12,64
20,MSG20,64
106,MSG106
[UNIVWRITE]
6,MSG6
17,MSG17
[MSG0]
RX=MSG0RX
[MSG0RX]
1,2,STATUS
1,1
1,2,DEVTYPE
1,1,PREAMBLES
1,1,HARTREV
1,1
1,1
1,1
1,1
1,3,DEVID
1,1,RESPPRE
[MSG3OLD]
RX=MSG3OLDRX
TX=MSG3OLDTX
[MSG3OLDRX]
1,2,STATUS
2,4,OLDPV
[MSG3OLDTX]
2,4,OLDDAMP.1,32
[MSG3]
RX=MSG3RX
[MSG3RX]
1,2,STATUS
2,4,CURRENT
1,1,PVUC
2,4,PV
[MSG12]
RX=MSG12RX
[MSG12RX]
1,2,STATUS
3,24,MESSAGE
[MSG20]
RX=MSG20RX
[MSG20RX]
1,2,STATUS
3,32,LTAG,16
[MSG6]
RX=MSG6RX
TX=MSG6TX
[MSG6TX]
1,1,NEWADDR.1
[MSG6RX]
1,2,STATUS
1,1,NEWADDR
[MSG17]
RX=MSG17RX
TX=MSG17TX
[MSG17TX]
3,24,MESSAGE.1,32
[MSG17RX]
1,2,STATUS
3,24,MESSAGE
[POSITIONER]
CMDS=POSITIONERCMDS
[POSITIONERCMDS]
POSITIONERALL
[POSITIONERALL]
35,MSG35
38,MSG38
130,MSG130
[MSG38]
RX=MSG38RX
[MSG106]
RX=MSG38RX
[MSG38RX]
1,2,STATUS
[MSG35]
RX=MSG35RX
TX=MSG35TX
[MSG35TX]
1,1,RANGEUNIT.1
2,4,URV.1,2490400
2,4,LRV.1
[MSG35RX]
1,2,STATUS
1,1,RANGEUNIT
2,4,URV
2,4,LRV
[MSG130]
RX=MSG130RX
TX=MSG130TX
[MSG130TX]
1,1,SEL
[MSG130RX]
1,2,STATUS
2,4,TEMP
)";

/// text with the first from replaced by to.
inline std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

/// The long address the simulated device and the tests' replies use.
inline constexpr uint16_t kDeviceType = 0xE0A5;
inline constexpr uint32_t kDeviceId = 0x123456;

/// Diagnostic counters of the driver read by the tests.
enum Diag { DB_EVENTS = 0, TRIGGERS = 1, WRITE_EVENTS = 6, PRE_COMMANDS = 7, WRITE_COMMANDS = 8, UPLOADS_DONE = 9,
            REPLIES_ACCEPTED = 10, REJECTED_COMMAND = 14, REQUESTS_BUILT = 17, NO_DEVICE = 18, TX_TIMEOUTS = 21,
            RX_TIMEOUTS = 22, RECEPTIONS_FAILED = 23, NOT_DEFINED = 24 };

class HartdrvFixture : public harttest::HartFixture {
protected:
    struct LoopObjects {
        EventFlags events{"htev0", "test"};
        Queue rx{"htrxq0", "test", 1, sizeof(Msg)};
        Queue tx{"httxq0", "test", 1, sizeof(Msg)};
        Mutex mutex{"htmutex0", "test"};
    };

    void SetUp() override
    {
        HartFixture::SetUp();
        Thread::addFunctionTableEntry(app::hartdrv::name, hartdrvApp, app::hartdrv::desc, 0, SCHED_RR);
    }

    void TearDown() override
    {
        HartFixture::TearDown();
        link_.reset();
        sim_.reset();
    }

    void reloadMaster(const std::string& text)
    {
        if (masterLoaded_)
            Inifile::unload(app::hart::masterIni);
        masterLoaded_ = false;
        loadMaster(text);
    }

    IntVal* intTag(const std::string& name, int value = 0, int elements = 1)
    {
        return make<IntVal>(name, "test", std::vector<int>(static_cast<size_t>(elements), value));
    }
    NumVal* numTag(const std::string& name, double value = 0, int elements = 1)
    {
        return make<NumVal>(name, "test", std::vector<double>(static_cast<size_t>(elements), value));
    }
    StrVal* strTag(const std::string& name, size_t size, int elements = 1)
    {
        return make<StrVal>(name, "test", std::vector<std::string>(static_cast<size_t>(elements),
                                                                   std::string(size, '\0')));
    }

    /// The loop tags and every tag the standard configuration binds.
    void makeTags(int maddr = 1)
    {
        for (const char* item : {"DEVNO", "CMDNO", "CMDEXE", "MAXDEV"})
            intTag(std::string("L0:") + item);
        intTag("L0:MADDR", maddr);
        diag_ = intTag("L0:THDHARTDRVDIAG", 0, 28);
        intTag("SYS:BACKUP");
        for (int d = 0; d < 3; ++d) {
            const std::string p = "L0D" + std::to_string(d) + ":";
            intTag(p + "SADDR", -1);
            intTag(p + "ONLINE");
            intTag(p + "ERRORCOUNT");
            intTag(p + "CMDSTAT", 0, 256);
            intTag(p + "CMDTS", 0, 256);
            intTag(p + "LADDR", 0, 5);
            intTag(p + "STATUS");
        }
        for (int d = 0; d < 2; ++d) {
            const std::string p = "L0D" + std::to_string(d) + ":";
            for (const char* item : {"DEVTYPE", "PREAMBLES", "HARTREV", "DEVID", "RESPPRE", "PVUC"})
                intTag(p + item);
            intTag(p + "NEWADDR", 0, 2);
            for (const char* item : {"CURRENT", "PV", "OLDPV"})
                numTag(p + item);
            numTag(p + "OLDDAMP", 0, 2);
            strTag(p + "MESSAGE", 32, 2);
            strTag(p + "LTAG", 32);
        }
        intTag("L0D2:RANGEUNIT", 0, 2);
        numTag("L0D2:URV", 0, 2);
        numTag("L0D2:LRV", 0, 2);
        intTag("L0D2D:SEL");
        numTag("L0D2D:TEMP");
    }

    harttest::RunningApp& startDriver(const std::string& options = "-d")
    {
        driver_ = &start("hartdrv " + options);
        output_.clear();
        seen_ = 0;
        return *driver_;
    }

    /// Waits for needle in what the driver wrote after the last text waited for.
    bool waitOutput(const std::string& needle)
    {
        for (;;) {
            const size_t at = output_.find(needle, seen_);
            if (at != std::string::npos) {
                seen_ = at + needle.size();
                return true;
            }
            const std::string more = testsupport::readUntil(driver_->output, needle, 10000);
            if (more.empty())
                return false;
            output_ += more;
        }
    }

    Dbase* tag(const std::string& name)
    {
        Dbase* t = Dbase::findObject(name);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    int intOf(const std::string& name, int element = 0)
    {
        int v = 0;
        if (Dbase* t = tag(name))
            t->readValue(v, element, true);
        return v;
    }
    double numOf(const std::string& name, int element = 0)
    {
        double v = 0;
        if (Dbase* t = tag(name))
            t->readValue(v, element, true);
        return v;
    }
    std::string strOf(const std::string& name, int element = 0)
    {
        std::string v;
        if (Dbase* t = tag(name))
            t->readValue(v, element, true);
        return v.substr(0, v.find('\0'));
    }
    void setInt(const std::string& name, int value, int element = 0)
    {
        if (Dbase* t = tag(name))
            t->writeValue(value, element, true, false);
    }
    int diag(int e) { return element(diag_, e); }

    /// A client's trigger: DEVNO, CMDNO, then 1 into CMDEXE.
    void trigger(int device, int command)
    {
        setInt("L0:DEVNO", device);
        setInt("L0:CMDNO", command);
        setInt("L0:CMDEXE", 1);
    }
    /// CMDEXE once the driver has answered; 1 when it did not within ms.
    int waitResult(int ms = 30000)
    {
        for (int waited = 0; waited < ms; waited += 5) {
            const int v = intOf("L0:CMDEXE");
            if (v != 1)
                return v;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 1;
    }
    int runCommand(int device, int command)
    {
        trigger(device, command);
        return waitResult();
    }

    // The stand-in for the data link.

    void makeLoopObjects() { link_ = std::make_unique<LoopObjects>(); }

    /// The next request the driver queued, preambles included.
    std::optional<std::string> takeRequest(int ms = 10000)
    {
        Msg msg;
        if (link_->tx.rx(&msg, static_cast<uint32_t>(ms)) != 0)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(msg.getBufPtr()), msg.getBufLen());
    }
    /// Reports the request sent and, once the driver waits for the reply, delivers
    /// reply (none: the loop stays silent).
    void answer(const std::optional<std::string>& reply)
    {
        link_->events.set(16, EventFlags::SET_OR);
        ASSERT_TRUE(waitOutput("Waiting for rx frames\r\n"));
        if (!reply)
            return;
        Msg msg(Msg::MSG_BUFFER);
        msg.putBuf(reply->data(), static_cast<uint32_t>(reply->size()));
        link_->rx.tx(&msg);
        link_->events.set(4, EventFlags::SET_OR);
    }
    /// takeRequest and answer in one: the request's bytes.
    std::string serve(const std::optional<std::string>& reply)
    {
        std::optional<std::string> request = takeRequest();
        EXPECT_TRUE(request) << "no request";
        if (!request)
            return "";
        answer(reply);
        return testsupport::hex(*request);
    }

    /// A slave reply as a field device sends it, with 5 preambles.
    static std::string reply(std::vector<uint8_t> address, uint8_t command, std::vector<uint8_t> data)
    {
        hartsim::Frame f;
        f.kind = hartsim::FrameKind::reply;
        f.longAddress = address.size() == 5;
        f.address = std::move(address);
        f.command = command;
        f.data = std::move(data);
        const std::vector<uint8_t> bytes = hartsim::encode(f, 5);
        return std::string(bytes.begin(), bytes.end());
    }

    /// The reply to command 0 of device 0 (polling address 3, primary master).
    static std::string identifyReply()
    {
        return reply({0x83}, 0,
                     {0x00, 0x00, 0xFE, kDeviceType >> 8, kDeviceType & 0xFF, 0x05, 0x07, 0x01, 0x01, 0x08, 0x00,
                      kDeviceId >> 16, (kDeviceId >> 8) & 0xFF, kDeviceId & 0xFF, 0x05});
    }

    // The whole stack with the simulated device (polling address 3) on its line.

    void startLoop(const std::string& driverOptions = "", hartsim::DeviceDescription d = {})
    {
        d.pollingAddress = 3;
        d.deviceType = kDeviceType;
        d.deviceId = kDeviceId;
        harttest::Line& l = line(1, false);
        sim_ = std::make_unique<hartsim::Simulator>(d, hartsim::Options{});
        ASSERT_TRUE(sim_->open(l.farPath));
        startDevice(*sim_);
        start("portrx");
        start("porttx");
        start("hartprot -m");
        startDriver(driverOptions);
    }

    std::unique_ptr<LoopObjects> link_;
    std::unique_ptr<hartsim::Simulator> sim_;
    harttest::RunningApp* driver_ = nullptr;
    IntVal* diag_ = nullptr;
    std::string output_;
    size_t seen_ = 0;
};

}  // namespace hartdrvtest
