#include "BenchSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {

// The CPUs the benchmark was started on (taskset -c): its plans keep within them, so
// that it leaves a shared machine's other CPUs alone.
std::vector<int> affinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    }
    if (cpus.empty()) {
        for (int c = 0; c < static_cast<int>(std::thread::hardware_concurrency()); ++c)
            cpus.push_back(c);
    }
    return cpus;
}

const std::vector<int> kStartingCpus = affinity();

std::string cpuList(std::vector<int>::const_iterator from, std::vector<int>::const_iterator to)
{
    std::string list;
    for (auto c = from; c != to; ++c)
        list += (list.empty() ? "" : ",") + std::to_string(*c);
    return list;
}

}  // namespace

const std::vector<int>& startingCpus()
{
    return kStartingCpus;
}

int threadsOf(pid_t pid)
{
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

int cpuCount()
{
    return static_cast<int>(kStartingCpus.size());
}

std::vector<CpuPlan> cpuPlans()
{
    if (kStartingCpus.size() < 2)
        return {{"all CPUs", "", ""}};
    const std::string last = std::to_string(kStartingCpus.back());
    const std::string others = cpuList(kStartingCpus.begin(), kStartingCpus.end() - 1);
    return {{"pinned", last, others}, {"all CPUs", "", ""}};
}

void pinTo(const std::string& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpus.empty()) {
        for (int c : kStartingCpus)
            CPU_SET(c, &set);
    } else {
        // "a", "a-b" and lists of them separated by commas.
        std::stringstream in(cpus);
        std::string part;
        while (std::getline(in, part, ',')) {
            const size_t dash = part.find('-');
            const int from = std::atoi(part.substr(0, dash).c_str());
            const int to = dash == std::string::npos ? from : std::atoi(part.substr(dash + 1).c_str());
            for (int c = from; c <= to; ++c)
                CPU_SET(c, &set);
        }
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        std::perror("sched_setaffinity");
}

double processCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: the fields follow the last ")".
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // Fields 3 on: state is field 3, utime field 14, stime field 15.
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14)
            utime = std::atof(field.c_str());
        else if (k == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

std::string selfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        std::perror("readlink /proc/self/exe");
        std::exit(1);
    }
    path[n] = '\0';
    return path;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const std::string& cpus, bool realtime)
{
    std::vector<std::string> argv;
    if (!cpus.empty())
        argv.insert(argv.end(), {"taskset", "-c", cpus});
    if (realtime)
        argv.insert(argv.end(), {"chrt", "-r", "50"});
    argv.push_back(selfPath());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        execvp(raw[0], raw.data());
        std::perror(raw[0]);
        _exit(127);
    }
    if (pid_ < 0) {
        std::perror("fork");
        std::exit(1);
    }
}

ServerProcess::~ServerProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

CaseResult runCase(const std::string& cpus, const std::function<void(CaseResult&)>& body)
{
    // The result travels back through shared memory that the child writes before it
    // ends; its CPU time comes from the kernel when it is reaped.
    void* shared = mmap(nullptr, sizeof(CaseResult), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    auto* result = new (shared) CaseResult;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        pinTo(cpus);
        body(*result);
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a benchmark case failed\n");
        std::exit(1);
    }
    CaseResult out = *result;
    munmap(shared, sizeof(CaseResult));
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    out.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return out;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("free port");
        std::exit(1);
    }
    close(fd);
    return ntohs(address.sin_port);
}

int connectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool waitForPort(int port)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool readExactly(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeExactly(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

double quantile(std::vector<double>& values, double q)
{
    if (values.empty())
        return 0;
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return values[k];
}

double median(std::vector<double> values)
{
    return quantile(values, 0.5);
}

const char* verdict(bool holds)
{
    return holds ? "holds" : "MISSES";
}

}  // namespace bench
