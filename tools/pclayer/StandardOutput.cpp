#include "StandardOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace stdoutput {

namespace {

// The reason of the first failure: a stream that has failed once does not write
// again, and so does not tell it again.
int firstFailure = 0;

std::string reasonOf(int error)
{
    if (firstFailure == 0)
        firstFailure = error;
    return firstFailure != 0 ? std::strerror(firstFailure) : "a write failed";
}

}  // namespace

bool flush(std::string& reason)
{
    errno = 0;
    std::cout.flush();
    int error = errno;
    bool ok = static_cast<bool>(std::cout);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (ok || error == 0)
            error = errno;
        ok = false;
    }
    if (!ok)
        reason = reasonOf(error);
    return ok;
}

bool close(std::string& reason)
{
    if (!flush(reason)) {
        (void)std::fclose(stdout);
        return false;
    }
    errno = 0;
    if (std::fclose(stdout) != 0) {
        reason = reasonOf(errno);
        return false;
    }
    return true;
}

}  // namespace stdoutput
