#include "StandardOutput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace stdoutput {

namespace {

// The reason of the first failure: a stream that has failed once does not write
// again, and so does not tell it again.
int firstFailure = 0;

void noteFailure(int error)
{
    if (firstFailure == 0)
        firstFailure = error;
}

std::string reasonOf(int error)
{
    noteFailure(error);
    return firstFailure != 0 ? std::strerror(firstFailure) : "a write failed";
}

// Passes everything to std::cout's own buffer and notes the errno of a write of it
// that fails, when it fails: by the end of the program errno tells something else.
// errno stays as it was when the write succeeds, for the program's own use of it.
class Watched : public std::streambuf {
public:
    explicit Watched(std::streambuf* inner) : inner_(inner) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        const int earlier = begin();
        const bool ok = !traits_type::eq_int_type(inner_->sputc(traits_type::to_char_type(c)), traits_type::eof());
        end(earlier, ok);
        return ok ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        const int earlier = begin();
        const std::streamsize written = inner_->sputn(s, n);
        end(earlier, written == n);
        return written;
    }

    int sync() override
    {
        const int earlier = begin();
        const int result = inner_->pubsync();
        end(earlier, result == 0);
        return result;
    }

private:
    static int begin()
    {
        const int earlier = errno;
        errno = 0;
        return earlier;
    }

    static void end(int earlier, bool ok)
    {
        if (ok)
            errno = earlier;
        else
            noteFailure(errno);
    }

    std::streambuf* inner_;
};

}  // namespace

void watch()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Never destroyed: std::cout flushes through it at the program's end.
    static Watched* const watched = new Watched(std::cout.rdbuf());
    std::cout.rdbuf(watched);
}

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
