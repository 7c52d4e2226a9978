#pragma once
// The remote shell app: runs the command shell on a script file of the device
// directory, or interactively on its own standard input/output, optionally behind
// a login screen.

#include <atomic>
#include <string>

#include "AppNames.h"

namespace app::rshell {

inline constexpr const char* promptDef = "rshell: ";
inline constexpr int loginAttempts = 3;
inline constexpr const char* welcome = "Welcome to 'rshell', please login to continue";

/// Where the login's credentials live: section "RSHELL" of the ini file "master",
/// the user name under "USER" and the password as a SHA-512 crypt(3) hash ("$6$...")
/// under "PASSHASH". Without both no login passes.
inline constexpr const char* iniSection = "RSHELL";
inline constexpr const char* userKey = "USER";
inline constexpr const char* passHashKey = "PASSHASH";
inline constexpr const char* masterIni = "master";

/// The running remote shells; numbers the prompt.
extern std::atomic<int> shellCount;

/// True when password hashes to passHash (a "$6$" crypt(3) hash), compared in
/// constant time. An empty or other kind of hash never matches.
bool checkPassword(const std::string& password, const std::string& passHash);

}  // namespace app::rshell

void* rshellApp(void* arg);
