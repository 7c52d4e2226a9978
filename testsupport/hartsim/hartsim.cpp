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
// one per line, on standard input. With --multiplexer=FILE a simulated HART
// multiplexer (HartSimMux.h) serves on the same line beside the field device.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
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
                 "  --multiplexer=FILE     also a HART multiplexer on the line; FILE: \"key = value\" lines,\n"
                 "                         the keys above for its identity (default polling address 1,\n"
                 "                         long address 204d000101), rebuild_ms (how long a loop rebuild\n"
                 "                         takes, default 20000) and a line per device on its loops:\n"
                 "                           device = LOOP, POLLING ADDRESS, LONG ADDRESS (10 hex digits), TAG,\n"
                 "                                    DESCRIPTOR\n"
                 "  --reply-line=LINE      write the replies to LINE (RS-485 as the gateway's multiplexer\n"
                 "                         mode wires it: requests on <line>, replies on LINE)\n"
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

bool readText(const std::string& path, std::string& text)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "hartsim: cannot read %s\n", path.c_str());
        return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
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

std::string hexText(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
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
    std::optional<hartsim::MultiplexerDescription> multiplexer;
    std::string line;
    std::string replyLine;
    bool controlled = false;
    int address = -1;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int value = 0;
        if (arg == "-?" || arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg.rfind("--device=", 0) == 0) {
            std::string text;
            if (!readText(arg.substr(9), text))
                return 1;
            std::string error;
            if (!hartsim::parseDescription(text, description, error)) {
                std::fprintf(stderr, "hartsim: %s: %s\n", arg.c_str() + 9, error.c_str());
                return 1;
            }
        } else if (arg.rfind("--multiplexer=", 0) == 0) {
            std::string text;
            std::string error;
            if (!readText(arg.substr(14), text))
                return 1;
            multiplexer.emplace();
            if (!hartsim::parseMultiplexer(text, *multiplexer, error)) {
                std::fprintf(stderr, "hartsim: %s: %s\n", arg.c_str() + 14, error.c_str());
                return 1;
            }
        } else if (arg.rfind("--reply-line=", 0) == 0 && arg.size() > 13) {
            replyLine = arg.substr(13);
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
    if (!sim.open(line, replyLine)) {
        std::fprintf(stderr, "hartsim: cannot open %s: %s\n", line.c_str(), std::strerror(errno));
        return 1;
    }
    if (multiplexer)
        sim.setMultiplexer(*multiplexer);
    for (const auto& f : faults)
        sim.inject(f);
    sim.start();
    std::printf("hartsim: serving %s as polling address %d, long address %s\n", line.c_str(),
                description.pollingAddress, hexText(description.longAddress()).c_str());
    if (multiplexer)
        std::printf("hartsim: multiplexer at polling address %d, long address %s, %zu devices on its loops\n",
                    multiplexer->identity.pollingAddress, hexText(multiplexer->identity.longAddress()).c_str(),
                    multiplexer->devices.size());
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
