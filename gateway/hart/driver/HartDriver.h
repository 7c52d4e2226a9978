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

struct Glob {
    Thread* thread = nullptr;
    bool debug = false;
    int loop = 0;
    int pollingAddress = -1;
    int device = -1;
    int command = 0;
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
    /// The command trigger's last result, shown again for a CMDNO above 259.
    int triggerResult = 0;
    /// The last execute put nothing on the line (no device, command not defined,
    /// device not addressable, request too long).
    bool nothingSent = false;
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
int execute(Glob& g, int& result, int& status);
int processFrames(Glob& g, int& count, int& status);
int decodeFrame(Glob& g, const uint8_t* frame, int length, int& status);
int doCommand(Glob& g, int& result, int& status, int retries);
int getRetryCount(const Glob& g);
void dumpFrame(const Glob& g, const std::string& prefix, const uint8_t* bytes, int length);

}  // namespace app::hartdrv
