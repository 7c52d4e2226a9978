#pragma once
// The result codes of the gateway program: every app and every library call that
// reports an integer result uses these numbers.

namespace result {

inline constexpr int ok = 0;
inline constexpr int eventTimeout = 7;        // event-flag wait not satisfied
inline constexpr int queueEmpty = 10;         // queue empty or time-out; a script's send to a full queue
inline constexpr int queueLock = 28;          // queue lock or unlock failed
inline constexpr int stopped = 32;            // usage shown, asked to stop, nothing to do
inline constexpr int noQueue = 33;            // the queue a script names does not exist
inline constexpr int ownObjectMissing = 35;   // the app's own queue, event flags or mutex not created
inline constexpr int objectMissing = 36;      // a required object or tag not found
inline constexpr int addressTaken = 38;       // Modbus register address already taken
inline constexpr int badOption = 39;          // option not recognised
inline constexpr int fileNotLoaded = 40;      // ini or script file not loaded
inline constexpr int saveNotOpened = 41;      // save file not opened
inline constexpr int outputNotOpened = 42;    // output file not opened
inline constexpr int badHartDefinition = 44;  // bad HART device or message definition
inline constexpr int iniNotLoaded = 45;       // ini file "master" (or the named one) not loaded
inline constexpr int mapNotFound = 47;        // Modbus map or its ini file not found
inline constexpr int noConsole = 48;          // no standard input and output
inline constexpr int tagNotFound = 49;        // tag not found
inline constexpr int portNotOpened = 51;      // serial port not opened
inline constexpr int notStarted = 52;         // command not started
inline constexpr int consoleTaken = 53;       // trace console already claimed
inline constexpr int timeServerSilent = 59;   // time server unreachable or silent
inline constexpr int hartRejected = 63;       // HART reply frame rejected
inline constexpr int wrongProduct = 64;       // the configuration's product code is not the program's
inline constexpr int notFound = 67;           // command not found

}  // namespace result
