#pragma once
// The remote shell app: runs the command shell on a script file of the device
// directory, or interactively on its own standard input/output, optionally behind
// a login screen.

#include <atomic>
#include <string>

#include "AddressPause.h"
#include "ConnectionCap.h"
#include "ServiceNames.h"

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

/// Logins pending at once; beyond them one gives way by the cap's rule
/// (ConnectionCap.h), the login being idle while no character of its line is
/// typed, or the new one is refused at once.
inline constexpr int maxLogins = 100;
inline constexpr int defaultLoginGraceMs = 60000;
/// How long a login's steps keep it recent at the cap: its start (its first login
/// screen) and each user name given (its password prompt reached). A login that
/// answers its prompts within it, as a person does, keeps its place against logins
/// that stall; one that does not is kept no longer than any other.
inline constexpr int loginStepMs = 10000;
/// The pending logins' connections. A peer that has not logged in buys no place by
/// typing: only the login's steps count. An address whose login gave way or was not
/// passed is remembered for a login's grace time.
inline ConnectionCap logins{
    maxLogins,
    {"Login refused", "Idle login closed", "Busy login closed", "logins are pending already", "Slow login closed",
     "Hung-up login closed"},
    loginStepMs,
    ConnectionCap::STEPS,
    defaultLoginGraceMs};
/// A login not passed this long after its connection's login screen, all its
/// attempts together, is refused; its peer must take the login's output within it
/// too. Tests shorten it.
inline std::atomic<int> loginGraceMs{defaultLoginGraceMs};

/// What a failed login attempt costs its peer's address before its next attempt
/// (AddressPause.h), on the same connection or a new one, within the grace time: about
/// 30 attempts a minute for an address. The login is idle at the cap meanwhile. Tests
/// change it.
inline constexpr int defaultFailedLoginPauseMs = 2000;
inline std::atomic<int> failedLoginPauseMs{defaultFailedLoginPauseMs};
/// The addresses that pause after a failed login: as many as the logins' cap has
/// places, served and giving way, so that the logins' own attempts never fill it.
/// A login whose address has not failed, waiting only because every record is
/// taken, is no guesser held back: it keeps its place at the cap as a busy one.
inline AddressPause loginPauses{2 * maxLogins};

/// True when password hashes to passHash (a "$6$" crypt(3) hash), compared in
/// constant time. An empty or other kind of hash never matches.
bool checkPassword(const std::string& password, const std::string& passHash);

}  // namespace app::rshell

void* rshellApp(void* arg);
