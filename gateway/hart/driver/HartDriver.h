#pragma once
// The HART master driver's state and steps, shared by its app and message loop
// (AppHartdrv.cpp), its configuration (HartDriverConfig.cpp) and its transactions
// (HartDriverTransaction.cpp). Everything here runs on the driver's own thread; the
// tables are built once at its start and only the upload cursors, the current
// transaction and the response-time figures change afterwards.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClassInifile.h"
#include "HartMsg.h"

class Dbase;
class EventFlags;
class Mutex;
class Queue;
class Thread;

namespace app::hartdrv {

inline constexpr const char* diagsTagn = "THDHARTDRVDIAG";
inline constexpr int maxDevices = 64;
inline constexpr int commandSlots = 256;
/// Elements of MSGCMDNO that list the device's configured commands.
inline constexpr int msgCmdNoElements = 50;
/// CMDNO values above the HART commands: the configuration-upload steps.
enum UploadStep { UPLOAD_RESET = 256, UPLOAD_NEXT = 257, UPLOAD_AGAIN = 258, UPLOAD_SKIP = 259 };
/// An upload cursor past the last command.
inline constexpr int uploadEnd = 256;
/// Results of the command trigger besides 0.
inline constexpr int triggerFailed = -1;
inline constexpr int uploadOver = -2;

/// The cookie of a write watch, the dbData of its database events: bit 31 set (so
/// that it reads negative, while the command trigger's cookie is 0), the device in
/// bits 0 to 7, the command in bits 8 to 15 and the pre-command (0: none) in bits 16
/// to 23. Encoded and decoded here only.
struct WriteCookie {
    int device = 0;
    int command = 0;
    int preCommand = 0;

    static constexpr uint32_t marker = 0x80000000u;

    constexpr uint32_t encode() const
    {
        return marker | (static_cast<uint32_t>(preCommand) & 0xFF) << 16 | (static_cast<uint32_t>(command) & 0xFF) << 8 |
               (static_cast<uint32_t>(device) & 0xFF);
    }
    static constexpr bool isWrite(uint32_t cookie) { return (cookie & marker) != 0; }
    static constexpr WriteCookie decode(uint32_t cookie)
    {
        return {static_cast<int>(cookie & 0xFF), static_cast<int>((cookie >> 8) & 0xFF),
                static_cast<int>((cookie >> 16) & 0xFF)};
    }
};
static_assert(WriteCookie{2, 35, 38}.encode() == 0x80262302u && WriteCookie::decode(0x80262302u).preCommand == 38);
static_assert(WriteCookie::isWrite(WriteCookie{}.encode()) && !WriteCookie::isWrite(0));

/// One command for one device: what a transaction is asked to run.
struct Request {
    int device = -1;  // an index of devices; any other value addresses no device
    int command = 0;  // the HART command; only its low byte goes on the line
};

/// How a transaction ended, or a command with all its attempts.
enum class Outcome {
    REPLIED,    // a reply was accepted; its response code is in the status word
    FAILED,     // sent, but no usable reply: time-out, reception failure, queue error,
                // or (after the retries) still busy or delayed
    NOT_SENT,   // nothing to send: the device has no message for the command, or is
                // given by polling address and not yet identified by command 0
    NO_DEVICE,  // the request addresses no configured device
};

/// The one result of execute and doCommand.
struct Transaction {
    Outcome outcome = Outcome::NO_DEVICE;
    /// The status word of the last accepted reply (response code in bits 8 to 15,
    /// field device status in bits 0 to 7); 0 when none was decoded.
    int status = 0;
    /// The last queue or event-flag result: queueEmpty after a normal reception, ok
    /// when no reception took place, -1 for no device.
    int queueResult = 0;
    /// NOT_SENT because the device has no long address yet.
    bool unaddressed = false;

    /// What CMDEXE shows for it: -1 for a failure or no device, else 0.
    int result() const { return outcome == Outcome::FAILED || outcome == Outcome::NO_DEVICE ? triggerFailed : 0; }
    int responseCode() const { return (status >> 8) & 0x7F; }
};

/// Group bits of the tags bound to items.
inline constexpr uint32_t groupUploadReply = 0x10000;
inline constexpr uint32_t groupWriteWatch = 0x20000;
inline constexpr uint32_t groupHartItem = 0x40000;
inline constexpr uint32_t groupCommandList = 0x80000;

/// Elements of THDHARTDRVDIAG.
enum Diag {
    DB_EVENTS = 0, TRIGGERS = 1, UPLOAD_RESETS = 2, UPLOAD_NEXTS = 3, UPLOAD_REPEATS = 4, TRIGGERS_IGNORED = 5,
    WRITE_EVENTS = 6, PRE_COMMANDS = 7, WRITE_COMMANDS = 8, UPLOADS_DONE = 9, REPLIES_ACCEPTED = 10,
    REJECTED_DELIMITER = 11, REJECTED_LONG_ADDRESS = 12, REJECTED_SHORT_ADDRESS = 13, REJECTED_COMMAND = 14,
    COMMAND6_REPLIES = 16, REQUESTS_BUILT = 17, NO_DEVICE = 18, TRANSACTIONS = 19, REQUESTS_QUEUED = 20,
    TX_TIMEOUTS = 21, RX_TIMEOUTS = 22, RECEPTIONS_FAILED = 23, NOT_DEFINED = 24, LAST_RESPONSE_MS = 25,
    MIN_RESPONSE_MS = 26, MAX_RESPONSE_MS = 27,
};

struct HartDevice {
    int pollingAddress = -1;
    int uploadCursor = 0;
    Dbase* cmdStat = nullptr;
    Dbase* cmdTs = nullptr;
    /// Indexed by HART command number; null: not configured.
    std::vector<std::unique_ptr<HartMsg>> messages = std::vector<std::unique_ptr<HartMsg>>(commandSlots);
};

/// A device configured by its unique identifier: the 5 bytes of its long address.
struct UniqueAddress {
    bool configured = false;
    uint8_t bytes[5] = {};
};

/// A write watch the driver placed, kept so that it can be placed again when
/// another watch of the driver on the same tag has to go.
struct WriteWatch {
    Dbase* tag = nullptr;
    int element = 0;
    uint32_t cookie = 0;
    const HartMsg* owner = nullptr;
};

/// A write command that went out unanswered, or could not go out for want of the
/// device's address: sent again once the device answers another command, or when
/// the driver is idle, until the device answers it or the tag is written anew.
struct PendingWrite {
    int device = 0;
    int command = 0;
    int preCommand = 0;
    Dbase* written = nullptr;
};

struct Glob {
    Thread* thread = nullptr;
    bool debug = false;
    int loop = 0;
    int lastUploadMessage = 0;
    int deviceCount = 0;
    unsigned operMode = 0;
    unsigned responseTimeout = 256;
    unsigned frameTimeout = 2000;
    unsigned queueTimeout = 1000;
    unsigned transmitTimeout = 2000;
    Inifile::Ptr ini;
    Queue* rxQueue = nullptr;
    Queue* txQueue = nullptr;
    Dbase* cmdNo = nullptr;
    Dbase* cmdExe = nullptr;
    Dbase* devNo = nullptr;
    Dbase* mAddr = nullptr;
    Dbase* maxDev = nullptr;
    Dbase* diag = nullptr;
    Dbase* backup = nullptr;
    std::array<UniqueAddress, maxDevices> uniqueAddresses{};
    std::array<Dbase*, maxDevices> online{};
    std::array<Dbase*, maxDevices> errorCount{};
    std::array<Dbase*, maxDevices> lAddr{};
    EventFlags* events = nullptr;
    Mutex* mutex = nullptr;
    int minResponseTime = 256;
    int maxResponseTime = 0;
    unsigned additionalPreambles = 0;
    std::vector<HartDevice> devices;
    uint8_t lastLongAddress[5] = {};

    std::vector<WriteWatch> writeWatches;
    std::vector<PendingWrite> pendingWrites;
    /// The device whose reply the last command took, -1 for none: set by doCommand.
    int lastReplied = -1;
    /// The command trigger's last result, shown again for a CMDNO above 259.
    int triggerResult = 0;
};

// Names: "L0:" + item, "L0D3:" + item, "L0D3D:" + item.
std::string loopTagName(const Glob& g, const std::string& item);
std::string deviceTagName(const Glob& g, int device, const std::string& item, bool prefixD = false);
/// A loop object's name: base and the loop number.
std::string loopObjectName(const Glob& g, const char* base);

/// Text to the driver's standard output, with "-d" only.
void trace(const Glob& g, const std::string& text);
bool isDevice(const Glob& g, int index);

// Start (HartDriverConfig.cpp).
/// Options, configuration, tags and loop objects. loopFound tells whether the loop
/// objects and loop tags were all found (the driver then logs that it initialised).
int init(Glob& g, bool& loopFound);
/// Takes every watch of the driver off tag and places its write watches on it
/// again, and the command trigger when tag is CMDEXE and the trigger's watch was
/// there (writesBefore: the driver's write watches on tag before the change).
/// Whether the trigger's watch was there. Runs under the database lock, so no write
/// of the tag falls between.
bool rewatch(Glob& g, Dbase* tag, int writesBefore);
/// The command trigger's one-shot watch on CMDEXE.
void placeTriggerWatch(Glob& g);

// Triggers (AppHartdrv.cpp).
/// Arms the command trigger and shows result in CMDEXE.
void addCommandWatch(Glob& g, int result);

// Transactions (HartDriverTransaction.cpp).
/// One transaction, no retry.
Transaction execute(Glob& g, const Request& request);
/// Takes and decodes the frames of one reception: the receive queue's result that
/// ended it; count: the frames accepted, status: the last accepted one's.
int processFrames(Glob& g, const Request& request, int& count, int& status);
/// 0 accepted, hartRejected refused.
int decodeFrame(Glob& g, const Request& request, const uint8_t* frame, int length, int& status);
/// execute with up to retries more attempts and the busy and delayed-response
/// handling; every command ends in one place, which keeps the device's ONLINE and
/// ERRORCOUNT by the outcome.
Transaction doCommand(Glob& g, const Request& request, int retries);
/// 2 when the device is on line or the loop is a multiplexer's, else 0.
int getRetryCount(const Glob& g, int device);
void dumpFrame(const Glob& g, const std::string& prefix, const uint8_t* bytes, int length);

}  // namespace app::hartdrv
