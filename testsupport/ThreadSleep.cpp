#include "ThreadSleep.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {

ThreadSleep threadSleep(pid_t tid)
{
    ThreadSleep seen;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("State:", 0) == 0) {
            const size_t at = line.find_first_not_of(" \t", 6);
            seen.asleep = at != std::string::npos && line[at] == 'S';
        } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            seen.sleeps = std::atol(line.c_str() + 24);
        }
    }
    return seen;
}

}  // namespace testsupport
