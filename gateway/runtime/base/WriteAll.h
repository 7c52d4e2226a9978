#pragma once
// Writing a whole buffer to a descriptor. A socket or pipe may take a long text in
// parts, and a signal may interrupt a write: both are carried on, so that nothing
// is lost on the way to a console.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

/// Writes all size bytes of data to fd; false when a write fails or writes nothing.
inline bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
