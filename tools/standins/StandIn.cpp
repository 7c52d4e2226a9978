#include "StandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "Paths.h"
#include "StandardOutput.h"
#include "TextFile.h"
#include "TextFormat.h"

namespace standin {

namespace {

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string withSlash(std::string dir)
{
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

bool plainHostName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

int portNumber(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

void logCall(int argc, char** argv)
{
    std::string log = platform::environment("KV3_STANDIN_LOG");
    if (log.empty())
        return;
    char cwd[4096];
    std::string line = escaped(platform::namePart(argv[0]));
    line += "\tcwd=" + escaped(getcwd(cwd, sizeof cwd) ? cwd : "");
    line += "\tZK_SSH_PORT=" + escaped(platform::environment("ZK_SSH_PORT"));
    for (int i = 1; i < argc; ++i)
        line += "\targ=" + escaped(argv[i]);
    line += "\n";
    // One write of an append-only file: the lines of tools run at once do not mix.
    FILE* out = std::fopen(log.c_str(), "a");
    if (out) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
    }
}

std::optional<Host> findHost(const std::string& name, bool checkSshPort)
{
    std::string table = platform::environment("KV3_HOSTS");
    if (table.empty() || !plainHostName(name)) {
        std::cerr << "Unknown host " << name << "\n";
        return std::nullopt;
    }
    Host host;
    host.name = name;
    host.directory = withSlash(table) + name + "/";
    std::vector<std::string> lines;
    if (!textfile::readLines(host.directory + "host.ini", lines)) {
        std::cerr << "Unknown host " << name << "\n";
        return std::nullopt;
    }
    for (const std::string& line : lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "DEVICE_DIR")
            host.deviceDir = withSlash(value);
        else if (key == "ROOT")
            host.root = withSlash(value);
        else if (key == "RSHELL_PORT")
            host.rshellPort = portNumber(value);
        else if (key == "SSH_PORT")
            host.sshPort = value;
        else if (key == "CREDENTIALS")
            host.credentials = value;
        else if (key == "GATEWAY")
            host.gateway = value;
        else if (key == "INTERCOM_PORT")
            host.intercomPort = portNumber(value);
    }
    std::string ssh = platform::environment("ZK_SSH_PORT");
    if (ssh.empty())
        ssh = "22";
    if (checkSshPort && ssh != host.sshPort) {
        std::cerr << "Cannot connect to " << name << " on SSH port " << ssh << "\n";
        return std::nullopt;
    }
    if (host.deviceDir.empty() || host.root.empty()) {
        std::cerr << "Host " << name << " has no device directory or root\n";
        return std::nullopt;
    }
    return host;
}

std::string localAddress(const std::string& address)
{
    const std::string table = platform::environment("KV3_HOSTS");
    struct stat st {};
    if (!table.empty() && plainHostName(address) &&
        ::stat((withSlash(table) + address + "/host.ini").c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return "127.0.0.1";
    return address;
}

std::optional<int> injectedFailure(const Host& host, const std::string& tool)
{
    std::string text;
    if (!textfile::readFile(host.directory + "fail-" + tool, text))
        return std::nullopt;
    return std::atoi(text.c_str());
}

std::optional<std::string> injectedOutput(const Host& host, const std::string& tool)
{
    std::string text;
    if (!textfile::readFile(host.directory + "bad-" + tool, text))
        return std::nullopt;
    return text;
}

std::optional<std::string> gatewayPath(const Host& host, const std::string& remote)
{
    std::string base, rest;
    const std::string web = "/var/www/html/";
    if (remote.rfind("KV3/", 0) == 0) {
        base = host.deviceDir;
        rest = remote.substr(4);
    } else if (remote.rfind(web, 0) == 0) {
        // The web directory's own components are checked too: a link there would
        // lead out of the root.
        base = host.root;
        rest = "var/www/html/" + remote.substr(web.size());
    } else {
        return std::nullopt;
    }
    // Each component a plain name; none that exists may be a link.
    std::string path = base;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        path += part;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return std::nullopt;
        if (end == rest.size())
            break;
        path += "/";
        start = end + 1;
    }
    return path;
}

std::optional<std::string> readSource(const std::string& source)
{
    std::string bytes;
    if (!textfile::readFile(source, bytes)) {
        std::cerr << "Cannot read " << source << "\n";
        return std::nullopt;
    }
    return bytes;
}

bool writeCopy(const std::string& bytes, const std::string& destination, bool compare)
{
    std::string error;
    if (!textfile::writeFile(destination, bytes, error)) {
        std::cerr << error << "\n";
        return false;
    }
    if (compare) {
        std::string back;
        if (!textfile::readFile(destination, back) || back != bytes) {
            std::cerr << "Compare failed: " << destination << "\n";
            return false;
        }
    }
    return true;
}

bool copyWhole(const std::string& source, const std::string& destination, bool compare)
{
    std::optional<std::string> bytes = readSource(source);
    return bytes && writeCopy(*bytes, destination, compare);
}

Credentials::~Credentials()
{
    std::fill(password.begin(), password.end(), '\0');
}

std::optional<Credentials> readCredentials(const Host& host)
{
    struct stat st {};
    if (host.credentials.empty() || ::stat(host.credentials.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::cerr << "No credentials for " << host.name << "\n";
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0 || st.st_uid != ::getuid()) {
        std::cerr << "Credentials file " << host.credentials << " must be yours with mode 0600\n";
        return std::nullopt;
    }
    std::vector<std::string> lines;
    if (!textfile::readLines(host.credentials, lines))
        return std::nullopt;
    Credentials c;
    for (std::string& line : lines) {
        if (line.rfind("USER=", 0) == 0)
            c.user = line.substr(5);
        else if (line.rfind("PASSWORD=", 0) == 0)
            c.password = line.substr(9);
        std::fill(line.begin(), line.end(), '\0');
    }
    if (c.user.empty()) {
        std::cerr << "No credentials for " << host.name << "\n";
        return std::nullopt;
    }
    return c;
}

namespace {

int connectLoopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The text without the terminal's escape sequences and carriage returns.
std::string plainText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            if (i + 1 < text.size() && text[i + 1] == '[') {
                i += 2;
                while (i < text.size() && !(text[i] >= '@' && text[i] <= '~'))
                    ++i;
            }
            continue;
        }
        if (text[i] != '\r')
            out += text[i];
    }
    return out;
}

const char* const promptEnd = "rshell: ";

}  // namespace

RemoteShell::~RemoteShell()
{
    if (fd_ >= 0) {
        send("exit\r\n");
        ::close(fd_);
    }
}

bool RemoteShell::send(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until text arrives: out is everything before it and the text itself.
// Telnet options are refused as they come.
bool RemoteShell::readUntil(const std::string& text, int timeoutMs, std::string& out)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t at = pending_.find(text);
        if (at != std::string::npos) {
            out = pending_.substr(0, at + text.size());
            pending_.erase(0, at + text.size());
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        unsigned char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == 0xFF && i + 2 < n && buf[i + 1] >= 0xFB && buf[i + 1] <= 0xFE) {
                unsigned char reply[3] = {0xFF, static_cast<unsigned char>(buf[i + 1] == 0xFD ? 0xFC : 0xFE),
                                          buf[i + 2]};
                if (buf[i + 1] == 0xFD || buf[i + 1] == 0xFB)
                    send(std::string(reinterpret_cast<char*>(reply), 3));
                i += 2;
                continue;
            }
            if (buf[i] == 0xFF && i + 1 < n) {
                ++i;
                continue;
            }
            pending_ += static_cast<char>(buf[i]);
        }
        pending_ = plainText(pending_);
    }
}

bool RemoteShell::open(const Host& host, int timeoutMs)
{
    std::optional<Credentials> credentials = readCredentials(host);
    if (!credentials)
        return false;
    fd_ = host.rshellPort > 0 ? connectLoopback(host.rshellPort) : -1;
    if (fd_ < 0) {
        std::cerr << "Cannot connect to " << host.name << "\n";
        return false;
    }
    std::string seen;
    if (!readUntil("Username : ", timeoutMs, seen) || !send(credentials->user + "\r\n") ||
        !readUntil("Password : ", timeoutMs, seen) || !send(credentials->password + "\r\n") ||
        !readUntil(promptEnd, timeoutMs, seen)) {
        std::cerr << "Cannot log in to " << host.name << "\n";
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> RemoteShell::run(const std::string& command, int timeoutMs)
{
    std::string seen;
    if (fd_ < 0 || !send(command + "\r\n") || !readUntil(promptEnd, timeoutMs, seen))
        return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(seen);
    std::string line;
    bool echo = true;
    while (std::getline(in, line)) {
        if (echo) {  // the command as the shell echoed it
            echo = false;
            continue;
        }
        lines.push_back(line);
    }
    // The last line is the next prompt.
    if (!lines.empty() && lines.back().find(promptEnd) != std::string::npos)
        lines.pop_back();
    return lines;
}

bool remoteShellAnswers(const Host& host, int timeoutMs, const std::function<bool()>& stopWaiting)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto stopped = [&] { return stopWaiting && stopWaiting(); };
    // The next wait: up to 100 ms, so that stopWaiting is looked at; none once the
    // time is up.
    const auto slice = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 100));
    };
    while (Clock::now() < until && !stopped()) {
        int fd = host.rshellPort > 0 ? connectLoopback(host.rshellPort) : -1;
        if (fd >= 0) {
            std::string pending;
            pollfd p{fd, POLLIN, 0};
            bool answered = false;
            for (int wait = slice(); !answered && wait > 0 && !stopped(); wait = slice()) {
                const int ready = ::poll(&p, 1, wait);
                if (ready < 0 && errno != EINTR)
                    break;
                if (ready <= 0)
                    continue;
                char buf[1024];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                pending.append(buf, static_cast<size_t>(n));
                answered = pending.find("Username : ") != std::string::npos;
            }
            ::close(fd);
            if (answered)
                return true;
        }
        ::usleep(100000);
    }
    return false;
}

namespace {

// Whether threads of the process other than its first still run: its first shows
// as a zombie once it ended, while the others may still hold its files.
bool threadsLeft(int pid)
{
    std::error_code ec;
    const std::string first = std::to_string(pid);
    for (std::filesystem::directory_iterator it("/proc/" + first + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().filename() != first)
            return true;
    return false;
}

}  // namespace

std::optional<ProcessStat> processStat(int pid)
{
    std::string stat;
    if (pid <= 0 || !textfile::readFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return std::nullopt;
    // The name in parentheses may hold blanks and ")": the fields follow the last one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    ProcessStat out;
    if (!(fields >> state >> out.parent >> out.group) || (state == 'Z' && !threadsLeft(pid)))
        return std::nullopt;
    std::string field;
    for (int i = 6; i < 22 && fields >> field;)
        ++i;  // fields 6 (session) to 21
    if (!(fields >> out.start))
        return std::nullopt;
    return out;
}

std::optional<unsigned long long> processStartTime(int pid)
{
    std::optional<ProcessStat> stat = processStat(pid);
    return stat ? std::optional<unsigned long long>(stat->start) : std::nullopt;
}

bool isOption(const std::string& arg)
{
    if (arg.empty() || arg[0] != '-')
        return false;
    return arg.size() < 2 || !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

bool CommandLine::parse(const std::vector<std::string>& args, const std::vector<Option>& options, size_t mostPlain,
                        std::string& error)
{
    plain_.clear();
    given_.clear();
    for (const std::string& arg : args) {
        if (!isOption(arg)) {
            if (plain_.size() == mostPlain) {
                error = "unexpected argument " + escaped(arg);
                return false;
            }
            plain_.push_back(arg);
            continue;
        }
        const Option* option = nullptr;
        for (const Option& o : options)
            if (o.kind == Option::FLAG ? arg == o.name : arg.rfind(o.name, 0) == 0)
                option = &o;
        if (!option) {
            error = "unknown option " + escaped(arg);
            return false;
        }
        if (has(option->name)) {
            error = "repeated option " + escaped(arg);
            return false;
        }
        const std::string value = option->kind == Option::FLAG ? "" : arg.substr(option->name.size());
        if (option->kind == Option::NUMBER && !wholeNumber(value, option->low, option->high)) {
            error = option->name + " takes a whole number from " + std::to_string(option->low) + " to " +
                    std::to_string(option->high) + ", not " + escaped(value);
            return false;
        }
        given_.emplace_back(option->name, value);
    }
    return true;
}

bool CommandLine::has(const std::string& name) const
{
    for (const auto& g : given_)
        if (g.first == name)
            return true;
    return false;
}

std::optional<std::string> CommandLine::text(const std::string& name) const
{
    for (const auto& g : given_)
        if (g.first == name)
            return g.second;
    return std::nullopt;
}

std::optional<long> CommandLine::number(const std::string& name) const
{
    // parse has judged the value against the option's range.
    std::optional<std::string> value = text(name);
    return value ? wholeNumber(*value, -999999999, 999999999) : std::nullopt;
}

bool parseToolLine(const std::vector<std::string>& args, const std::string& tool, const ToolLine& toolLine,
                   CommandLine& line)
{
    std::string error;
    if (!line.parse(args, toolLine.options, toolLine.mostPlain, error)) {
        std::cerr << tool << ": " << error << "\n";
    } else if (line.plain().size() < toolLine.fewestPlain) {
        std::cerr << tool << ": too few arguments\n";
    } else {
        return true;
    }
    std::cerr << "Usage: " << toolLine.usage << "\n";
    return false;
}

int finishOutput(const std::string& tool, int code)
{
    if (std::string reason; !stdoutput::close(reason)) {
        std::cerr << tool << ": cannot write the output (" << reason << ")\n";
        return 1;
    }
    return code;
}

namespace {

int runToolBody(int argc, char** argv, const std::string& tool, const ToolLine& toolLine, const ToolBody& body,
                bool checkSshPort)
{
    logCall(argc, argv);
    try {
        CommandLine line;
        if (!parseToolLine(std::vector<std::string>(argv + 1, argv + argc), tool, toolLine, line))
            return 1;
        std::optional<Host> host = findHost(line.plain()[0], checkSshPort);
        if (!host)
            return 1;
        if (std::optional<int> code = injectedFailure(*host, tool))
            return *code;
        if (std::optional<std::string> output = injectedOutput(*host, tool)) {
            std::cout << *output;
            return 0;
        }
        return body(*host, line);
    } catch (const std::exception& e) {
        std::cerr << tool << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int runTool(int argc, char** argv, const std::string& tool, const ToolLine& toolLine, const ToolBody& body,
            bool checkSshPort)
{
    return finishOutput(tool, runToolBody(argc, argv, tool, toolLine, body, checkSshPort));
}

}  // namespace standin
