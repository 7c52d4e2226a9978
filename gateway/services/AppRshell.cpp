#include "AppRshell.h"

#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassInifile.h"
#include "ClassReadline.h"
#include "ClassShell.h"
#include "ClassThread.h"
#include "DevicePaths.h"
#include "ResultCodes.h"
#include "SockLib.h"

std::atomic<int> app::rshell::shellCount{0};

namespace {

struct Options {
    std::string prompt = app::rshell::promptDef;
    std::string script;
    bool haveScript = false;
    bool login = false;
};

struct Credentials {
    std::string user;
    std::string passHash;
};

std::string usageText(const std::string& prompt)
{
    return Thread::usageText(app::rshell::name, "[<opts>] [<script>]", app::rshell::desc, {},
                             {"    -?             Show options", "    -l             Login required [No]",
                              "    -p=<prompt>    Use prompt [" + prompt + "]"});
}

// The inet daemon and telnet quote the options they pass on, and the splitter makes
// an empty argument of the blank behind each closing quote: it names no script.
int parseArguments(Thread* thread, Options& options)
{
    auto takeScript = [&options](const std::string& arg) {
        if (!options.haveScript) {
            options.script = arg;
            options.haveScript = true;
        }
    };
    const AppOptionTable table{{{"-l", AppOption::EXACT, takeFlag(options.login)},
                                {"-p=", AppOption::PREFIX, takeText(options.prompt)}},
                               [&options] { return usageText(options.prompt); },
                               takeScript};
    return parseAppOptions(*thread, table);
}

Credentials readCredentials()
{
    Credentials credentials;
    Inifile::Ptr master = Inifile::findInifile(app::rshell::masterIni);
    if (master) {
        credentials.user = master->getValue(Inifile::createKey(app::rshell::iniSection, app::rshell::userKey), "");
        credentials.passHash =
            master->getValue(Inifile::createKey(app::rshell::iniSection, app::rshell::passHashKey), "");
    }
    return credentials;
}

// Compares without stopping at the first difference, so the time taken does not
// tell how much of a guess was right.
bool equalInConstantTime(const std::string& a, const std::string& b)
{
    size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference = static_cast<unsigned char>(difference | (x ^ y));
    }
    return difference == 0;
}

std::string loginScreen()
{
    std::string text = "\x1b[H\x1b[2J";
    text += "\r\n";
    text += "\x1b[1m";
    text += Shell::appName;
    text += "\x1b[m";
    text += "\r\n";
    text += app::rshell::welcome;
    text += "\r\n";
    return text;
}

using Clock = std::chrono::steady_clock;

// A login's connection: its socket and place at the cap, its peer's address, the end
// of its grace time, and the end of the pause it serves after a failed attempt (its
// address serves one too, where it has an address).
struct LoginPlace {
    int socket;
    ConnectionCap::Place place;
    AddressPause::Address address;
    Clock::time_point deadline;
    Clock::time_point pausedUntil{};
};

// Waits with the login paused at the cap until left (milliseconds still to wait)
// gives 0, cut short by the grace time. Whatever the peer types meanwhile waits, and
// what is unread (the LF of a CR LF, lines typed ahead) does not make the login busy:
// it gives way as an idle one. false: the login ends (its peer ended its input, the
// connection gave way to a new one, or the grace time is over).
template <typename Left>
bool waitIdle(const LoginPlace& login, Left left)
{
    for (int wait = left(); wait > 0; wait = left()) {
        const auto graceLeft = std::chrono::ceil<std::chrono::milliseconds>(login.deadline - Clock::now()).count();
        if (graceLeft <= 0 ||
            app::rshell::logins.pause(login.place, static_cast<int>(std::min<long long>(wait, graceLeft))) != 0)
            return false;
    }
    return true;
}

// Waits until neither the login nor its peer's address pauses.
bool waitOutPause(const LoginPlace& login)
{
    return waitIdle(login, [&login] {
        const Clock::time_point now = Clock::now();
        // Never more than a pause, which is an int of milliseconds.
        const auto own = std::chrono::ceil<std::chrono::milliseconds>(login.pausedUntil - now).count();
        const int addressLeft = app::rshell::loginPauses.pauseLeft(login.address, now);
        return std::max(static_cast<int>(std::max<long long>(own, 0)), addressLeft);
    });
}

// Waits ms with the login busy at the cap, its place kept as a request's is: false
// when the login ends meanwhile (its peer ended its input, or the connection gave
// way to a new one and was shut down).
bool waitBusy(const LoginPlace& login, int ms)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    pollfd ready{login.socket, POLLRDHUP, 0};
    int polled;
    while ((polled = poll(&ready, 1, ms)) < 0 && errno == EINTR) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        ms = left <= 0 ? 0 : static_cast<int>(left);
    }
    return polled == 0;
}

// Waits for its address's turn, cut short by the grace time. While the address only
// waits for the gateway's turn (every address the gateway lets pause is taken), a
// login from an address that has not failed keeps its place busy: it has typed a
// whole attempt and is no guesser held back, so guessers' new connections do not
// take its place meanwhile. Otherwise the login pauses, idle.
bool waitForTurn(const LoginPlace& login, int pauseMs)
{
    auto& pauses = app::rshell::loginPauses;
    for (;;) {
        bool forRecord = false;
        const int wait = pauses.takeTurn(login.address, Clock::now(), pauseMs, &forRecord);
        if (wait == 0)
            return true;
        const auto graceLeft = std::chrono::ceil<std::chrono::milliseconds>(login.deadline - Clock::now()).count();
        if (graceLeft <= 0)
            return false;
        const int ms = static_cast<int>(std::min<long long>(wait, graceLeft));
        const bool kept = forRecord && !pauses.hasFailed(login.address);
        if (kept ? !waitBusy(login, ms) : app::rshell::logins.pause(login.place, ms) != 0)
            return false;
    }
}

// Checks an attempt in its address's turn (one attempt of an address at a time);
// whole: neither line was abandoned. A failed one makes the login and its address
// pause. An abandoned line tries no password (it never passes): it costs its own
// login the pause only. false: the login ended while it waited for the turn,
// unchecked.
bool check(LoginPlace& login, const Credentials& expected, const std::string& user, const std::string& password,
           bool whole, bool& passed)
{
    const int pauseMs = app::rshell::failedLoginPauseMs.load();
    auto& pauses = app::rshell::loginPauses;
    passed = false;
    if (whole) {
        if (!waitForTurn(login, pauseMs))
            return false;
        const bool userMatches = equalInConstantTime(user, expected.user);
        const bool passwordMatches = app::rshell::checkPassword(password, expected.passHash);
        passed = !expected.user.empty() && userMatches && passwordMatches;
        pauses.done(login.address, !passed, Clock::now(), pauseMs);
    }
    if (!passed)
        login.pausedUntil = Clock::now() + std::chrono::milliseconds(pauseMs);
    return true;
}

// Up to three attempts. The editor keeps no history, so nothing typed here can be
// recalled later. A line that the reader abandoned (end of input, ESC) never counts.
// The whole login, every attempt, must pass within the grace time, and its peer must
// take its output within it (empty lines typed without end, none of the output
// read): a connection that never logs in must not hold its threads for long.
// Between the characters of its lines, and while it waits for its address's pause or
// turn, the login is idle, and may give way to a new one at the cap; but its start
// and each user name given are steps there, which keep it a while against logins
// that stall.
bool attempts(Readline& editor, const Credentials& expected, bool& lineEndPending, LoginPlace& login)
{
    // A new connection from an address that pauses shows its login screen only after
    // the pause, as the address's other connections do: hanging up ends no pause.
    if (!waitOutPause(login))
        return false;
    for (int attempt = 0; attempt < app::rshell::loginAttempts && !editor.pastDeadline(); ++attempt) {
        editor.putString(loginScreen());
        std::string user;
        int userResult = 0;
        for (;;) {
            editor.putString("\r\nUsername : ");
            if (editor.outputFailed())
                return false;
            userResult = editor.getLine(user, false);
            if (userResult != 0)
                break;
            editor.putString("\x1b[A");
        }
        if (editor.timedOut())
            return false;
        // A user name given is a step of the login; an abandoned line is none.
        if (userResult > 0)
            app::rshell::logins.progressed(login.place);
        editor.putString("\r\nPassword : ");
        std::string password;
        int passwordResult = editor.getLine(password, true);
        if (editor.timedOut()) {
            explicit_bzero(password.data(), password.size());
            return false;
        }

        bool passed = false;
        const bool checked = check(login, expected, user, password, userResult > 0 && passwordResult > 0, passed);
        explicit_bzero(password.data(), password.size());
        if (!checked)
            return false;
        if (passed) {
            lineEndPending = editor.lineEndPending();
            return true;
        }
        if (!waitOutPause(login))
            return false;
    }
    return false;
}

// The login on the connection's place at the cap. late: it was refused because the
// grace time passed.
bool login(int input, int output, const Credentials& expected, bool& lineEndPending, ConnectionCap::Place place,
           int graceMs, bool& late)
{
    Readline editor(input, output, 0);
    LoginPlace at{input, place, SockLib::peerAddress(input), Clock::now() + std::chrono::milliseconds(graceMs)};
    editor.setDeadline(at.deadline);
    editor.setIdleWait([place](int ms) { return app::rshell::logins.awaitRequest(place, ms); });
    const bool passed = attempts(editor, expected, lineEndPending, at);
    late = !passed && editor.pastDeadline();
    return passed;
}

}  // namespace

bool app::rshell::checkPassword(const std::string& password, const std::string& passHash)
{
    if (passHash.rfind("$6$", 0) != 0)
        return false;
    // crypt_r: several shells may log in at once. The work area is large and must
    // start zeroed.
    auto area = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(password.c_str(), passHash.c_str(), area.get());
    bool matches = hashed != nullptr && hashed[0] != '*' && equalInConstantTime(hashed, passHash);
    explicit_bzero(area.get(), sizeof(crypt_data));
    return matches;
}

namespace {

struct Session {
    Thread* thread;
    int count;
    Options options{};
    int input = -1;
    int output = 1;
    Credentials expected{};
    bool interactive = true;
    std::string prompt{};
};

// The options, then the script file or the console (and the credentials a login
// needs).
int openSession(Session& s)
{
    int result = parseArguments(s.thread, s.options);
    s.interactive = !s.options.haveScript;
    if (result == 0 && !s.interactive) {
        // Only a file of the device directory itself: the name must not lead out.
        if (DevicePaths::isSafeRelativeName(s.options.script))
            s.input = open((getKV3Dir() + s.options.script).c_str(), O_RDONLY | O_CLOEXEC);
        if (s.input < 0)
            result = result::fileNotLoaded;
    } else if (result == 0) {
        int stdio = s.thread->getStdIo();
        if (stdio < 0) {
            result = result::noConsole;
        } else {
            s.input = stdio;
            s.output = stdio == 0 ? 1 : stdio;
            if (s.options.login)
                s.expected = readCredentials();
        }
    }
    s.prompt = std::to_string(s.count) + "." + s.options.prompt;
    return result;
}

// The login where one is asked for, then the shell.
int serveSession(Session& s)
{
    bool lineEndPending = false;
    bool admitted = true;
    if (s.interactive && s.options.login) {
        // The connection's descriptor stays open (it is the app's, or telnet's)
        // until the place is given back.
        auto& logins = app::rshell::logins;
        const ConnectionCap::Place place = logins.admit(s.input, s.thread->getName());
        // Refused: no shell, and a quiet end.
        admitted = place != ConnectionCap::noPlace;
        if (admitted) {
            const int graceMs = app::rshell::loginGraceMs.load();
            bool late = false;
            admitted = login(s.input, s.output, s.expected, lineEndPending, place, graceMs, late);
            if (late)
                logins.logSlow(s.thread->getName(), "not logged in within", graceMs);
            if (!admitted)
                logins.unserved(place);
        }
        logins.leave(place);
        logins.release(place);
    }
    if (!admitted)
        return result::ok;
    Shell shell(s.input, s.output, s.prompt, s.thread);
    shell.setLineEndPending(lineEndPending);
    shell.setExitOnError(false);
    shell.setEndOnLostOutput(s.interactive);
    return shell.enter();
}

void closeSession(Session& s)
{
    explicit_bzero(s.expected.passHash.data(), s.expected.passHash.size());
    if (!s.interactive && s.input >= 0)
        close(s.input);
    --app::rshell::shellCount;
}

}  // namespace

void* rshellApp(void* arg)
{
    Session s{static_cast<Thread*>(arg), ++app::rshell::shellCount};
    AppCourse course;
    course.initialise = [&s] { return openSession(s); };
    course.run = [&s] { return serveSession(s); };
    course.release = [&s] { closeSession(s); };
    return runAppCourse(s.thread, course);
}
