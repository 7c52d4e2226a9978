#pragma once
// The built-in operator codes through which a script reaches the rest of the
// gateway: data table, console input, time, memory blocks, messages, arguments,
// tags, mutexes, queues, files and devices, shell commands and function handles.
// They follow the operators' calling convention (operands in source order, the last
// on top; one result pushed).
//
// What the script hands in is checked before use: handles and memory addresses
// against the run's tables (KeslResources.h), references against their variable's
// storage, function handles against the function table. Every copy into a script
// variable is bounded by the variable's storage: a text that comes from outside the
// script (a console line, an argument, a tag's text, a queue message) is cut to the
// room there is, with its NUL; the script's own data strings and binary tag values
// that do not fit end the script like any other reference that runs past its
// variable.

#include <cstdint>

#include "KeslScript.h"

namespace kesl {

enum BuiltinCode : uint32_t {
    GETS = 132,
    VARREAD = 133,
    STRREAD = 134,
    RESTORE = 135,
    SYSTEM = 136,
    SLEEP = 137,
    TIME = 138,
    LOCALTIME = 139,
    MKTIME = 140,
    PEEKBYTE = 144,
    POKEBYTE = 145,
    ALLOCATE = 146,
    FREE = 147,
    PEEKWORD = 148,
    POKEWORD = 149,
    PEEKLONG = 150,
    POKELONG = 151,
    MSGREAD = 157,
    MSGTYPE = 158,
    MSGDBTYPE = 159,
    MSGDBDATA = 160,
    MSGDBOBJECT = 161,
    ARGSCOUNT = 170,
    ARGSGET = 171,
    DBFIND = 175,
    DBGETTYPE = 176,
    DBGETSIZE = 177,
    DBGETVALUE = 178,
    DBPUTVALUE = 179,
    DBSGETVALUE = 180,
    DBSPUTVALUE = 181,
    DBWATCH = 182,
    DATAEND = 185,
    MUTEX_CREATE = 205,
    MUTEX_GET = 206,
    MUTEX_PUT = 207,
    PATH_OPEN = 215,
    PATH_CLOSE = 216,
    PATH_FLUSHOUT = 217,
    PATH_FLUSHIN = 218,
    PATH_WRITE = 220,
    PATH_READ = 221,
    MSGQ_FIND = 228,
    MSGQ_READ = 229,
    MSGQ_WRITE = 230,
    FOPEN = 231,
    FCLOSE = 232,
    FPRINTF = 233,
    GETFUNC = 234,
    CALLFUNC = 235,
    GETCHAR = 236,
};

// Run-time error texts of the built-ins.
inline constexpr const char* errPastEnd = "Attempt to read past end of data table.";
inline constexpr const char* errVarread = "Attempt to use varread () to read non numeric data.";
inline constexpr const char* errStrread = "Attempt to use strread () to read non string data.";
inline constexpr const char* errGetfuncParams = "getfunc () can only be used with functions taking no parameters -";
inline constexpr const char* errGetfuncInt = "getfunc () can only be used with functions returning int -";
inline constexpr const char* errHandle = "Invalid handle";
inline constexpr const char* errAddress = "Invalid address";
inline constexpr const char* errFunctionHandle = "Invalid function handle";
inline constexpr const char* errSystemNesting = "Stack overflow in system () -";

/// Scripts nest through SYSTEM as deep as script calls nest (the return stack's
/// 256 entries): a SYSTEM that would start the 257th is an error.
inline constexpr int maxSystemNesting = 256;

/// The nesting of a script app: one more than the script that waits in SYSTEM for
/// it, 0 for one started otherwise (or detached).
int systemNesting(const Thread& thread);

/// Executes the built-in of that code on the expression stack; false when the code
/// names no built-in (it then pops and pushes nothing).
bool kesl_Builtin(Glob& g, uint32_t code);

/// The microseconds SLEEP waits for its operand: |seconds| x 1,000,000 for an
/// integer, trunc(|seconds| x 1000) x 1000 for a double, held to the 32-bit count's
/// largest value (a little over 4294 seconds) instead of wrapping.
uint32_t sleepMicroseconds(const KeslValue& seconds);

/// The milliseconds a MSGREAD or MUTEX_GET time-out in seconds gives: an integer
/// times 1000, a double times 1000 truncated; 0 and negative values wait without
/// limit (0xFFFFFFFF), longer ones are held just below it.
uint32_t timeoutMilliseconds(const KeslValue& seconds);

// The built-ins by concern, each in a unit of its own; true when the code was one
// of theirs.
bool tagBuiltin(Glob& g, uint32_t code);
bool queueBuiltin(Glob& g, uint32_t code);
bool fileBuiltin(Glob& g, uint32_t code);

/// A handle the script gave that is not 0 and not one of this run's: ends the
/// script.
[[noreturn]] void handleError(Glob& g, uint32_t handle);

/// The integer value of the popped operand.
int32_t popInt(Glob& g);
/// Pops CALLFUNC's handle: true with the function it names; false for -1, whose
/// result (-1) it has pushed. Any other handle ends the script.
bool functionHandle(Glob& g, uint32_t& f);
/// Writes a text from outside the script at a reference, cut to the room its
/// variable has there, and a NUL after it.
void refWriteText(Glob& g, int32_t reference, const char* text, size_t length);

}  // namespace kesl
