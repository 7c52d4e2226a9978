// The intercom tag-access service (the gateway side): the input is the request
// bodies a PC sends on one connection, each behind its 16-bit big-endian length as
// on the wire (the frame marker left out). Every body is answered in turn with the
// connection's list-all cursor kept between them; the tags are the fuzz tags and
// whatever else the process holds.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "IntercomProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::makeTags();
    static std::vector<uint8_t> frame(intercom::bufferSize);
    uint32_t cursor = 0;
    size_t at = 0;
    while (at + intercom::lengthBytes <= size) {
        size_t length = intercom::bodyLength(data + at);
        at += intercom::lengthBytes;
        if (length > size - at)
            length = size - at;
        const size_t n = intercom::handleRequest(data + at, length, frame.data(), frame.size(), cursor);
        // A reply is its length field and a body of at most 65,535 bytes that agrees with it.
        if (n > intercom::bufferSize || (n > 0 && (n < intercom::lengthBytes ||
                                                   intercom::bodyLength(frame.data()) + intercom::lengthBytes != n)))
            std::abort();
        at += length;
    }
    return 0;
}
