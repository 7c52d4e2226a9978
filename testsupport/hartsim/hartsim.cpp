// hartsim: a simulated HART field device on a serial line, for tests and the demo.
//
//   hartsim [options] <line>
//
// <line> is the device's end of the line, such as one link of a socat
// pseudo-terminal pair whose other link is the gateway's /dev/ttyS1:
//
//   socat pty,rawer,link=$ROOT/dev/ttyS1 pty,rawer,link=/tmp/field &
//   hartsim --device=transmitter.txt /tmp/field
//
// It prints "hartsim: serving <line> ..." on standard output once it listens, and
// ends with 0 on SIGTERM or SIGINT or when the line hangs up, 1 when the line or
// the description cannot be opened, 2 on a bad command line. See usage() for the
// options; with --control it also takes faults (as --fault gives them) and "pv=<value>",
// one per line, on standard input.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HartSim.h"

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: hartsim [options] <line>\n"
                 "  --device=FILE          device description, \"key = value\" lines over the defaults:\n"
                 "%s"
                 "  --address=N            polling address (0 to 63)\n"
                 "  --preambles=N          preambles of the replies\n"
                 "  --reply-delay=MS       turnaround before each reply (default 0)\n"
                 "  --gap-ms=MS            length of a gap fault's pause (default 100)\n"
                 "  --pace                 send at 1200 baud's pace (9.167 ms a byte)\n"
                 "  --fault=FAULT          misbehave, for the next COUNT requests (default 1; 0: always):\n"
                 "                           checksum[:COUNT]  wrong checksum\n"
                 "                           gap[:COUNT]       pause after the byte count\n"
                 "                           silence[:COUNT]   no reply\n"
                 "                           busy[:COUNT]      response code 32\n"
                 "                           dr[:COUNT]        delayed response: 33, then 34 for COUNT-1\n"
                 "                                             requests, then the answer\n"
                 "                           code=C[:COUNT]    response code C (35 DR dead, 36 DR conflict)\n"
                 "                           preambles=N[:COUNT] N preambles before the reply\n"
                 "                         several --fault options apply one after the other\n"
                 "  --other-master=primary|secondary\n"
                 "                         also poll the device as a second master on the line\n"
                 "  --other-interval=MS    between the second master's polls (default 1000)\n"
                 "  --other-command=N      the second master's command (default 1)\n"
                 "  --control              read faults (as --fault takes them) and \"pv=<value>\" lines\n"
                 "                         on standard input\n"
                 "  --log                  one line per frame on standard error\n",
                 hartsim::descriptionKeys());
}

bool intOption(const std::string& arg, const char* name, long lo, long hi, int& out)
{
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0)
        return false;
    char* end = nullptr;
    const long v = std::strtol(arg.c_str() + prefix.size(), &end, 0);
    if (arg.size() == prefix.size() || *end != '\0' || v < lo || v > hi) {
        std::fprintf(stderr, "hartsim: bad value in %s\n", arg.c_str());
        std::exit(2);
    }
    out = static_cast<int>(v);
    return true;
}

void control(hartsim::Simulator& sim)
{
    for (std::string line; std::getline(std::cin, line);) {
        hartsim::Fault fault;
        if (line.rfind("pv=", 0) == 0) {
            sim.setPv(std::strtof(line.c_str() + 3, nullptr));
        } else if (hartsim::parseFault(line, fault)) {
            sim.inject(fault);
        } else if (!line.empty()) {
            std::fprintf(stderr, "hartsim: not understood: %s\n", line.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    hartsim::DeviceDescription description;
    hartsim::Options options;
    std::vector<hartsim::Fault> faults;
    std::string line;
    bool controlled = false;
    int address = -1;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int value = 0;
        if (arg == "-?" || arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg.rfind("--device=", 0) == 0) {
            std::ifstream in(arg.substr(9));
            if (!in) {
                std::fprintf(stderr, "hartsim: cannot read %s\n", arg.c_str() + 9);
                return 1;
            }
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            if (!hartsim::parseDescription(text.str(), description, error)) {
                std::fprintf(stderr, "hartsim: %s: %s\n", arg.c_str() + 9, error.c_str());
                return 1;
            }
        } else if (intOption(arg, "--address", 0, 63, address)) {
        } else if (intOption(arg, "--preambles", 0, 30, options.preambles)) {
        } else if (intOption(arg, "--reply-delay", 0, 60000, options.replyDelayMs)) {
        } else if (intOption(arg, "--gap-ms", 0, 60000, options.gapMs)) {
        } else if (intOption(arg, "--other-interval", 1, 3600000, options.otherIntervalMs)) {
        } else if (intOption(arg, "--other-command", 0, 255, value)) {
            options.otherCommand = static_cast<uint8_t>(value);
        } else if (arg == "--pace") {
            options.pace = true;
        } else if (arg == "--log") {
            options.log = true;
        } else if (arg == "--control") {
            controlled = true;
        } else if (arg == "--other-master=primary" || arg == "--other-master=secondary") {
            options.otherMaster = arg == "--other-master=primary" ? 1 : 0;
        } else if (arg.rfind("--fault=", 0) == 0) {
            hartsim::Fault fault;
            if (!hartsim::parseFault(arg.substr(8), fault)) {
                std::fprintf(stderr, "hartsim: bad fault %s\n", arg.c_str() + 8);
                return 2;
            }
            faults.push_back(fault);
        } else if (!arg.empty() && arg[0] != '-' && line.empty()) {
            line = arg;
        } else {
            std::fprintf(stderr, "hartsim: unknown argument %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (line.empty()) {
        usage(stderr);
        return 2;
    }
    if (address >= 0)
        description.pollingAddress = address;

    // SIGTERM and SIGINT are taken by this thread alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    hartsim::Simulator sim(description, options);
    if (!sim.open(line)) {
        std::fprintf(stderr, "hartsim: cannot open %s: %s\n", line.c_str(), std::strerror(errno));
        return 1;
    }
    for (const auto& f : faults)
        sim.inject(f);
    sim.start();
    std::string longAddress;
    for (uint8_t b : description.longAddress()) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        longAddress += hex;
    }
    std::printf("hartsim: serving %s as polling address %d, long address %s\n", line.c_str(),
                description.pollingAddress, longAddress.c_str());
    std::fflush(stdout);
    if (controlled)
        std::thread([&sim] { control(sim); }).detach();

    const timespec tick{0, 200 * 1000 * 1000};
    while (sim.running())
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0)
            break;
    sim.stop();
    return 0;
}
