// The HART data link's receive state machine and bus arbitration: the input is
// what the port delivers, one byte a word, a byte 0xFD marking the byte after it
// as received with a parity error; the first input byte sets the preambles a frame
// needs (2 to 9). After each frame, error or garbage the arbitration decides, as
// portrx does at the end of a bus cycle.

#include <cstdint>
#include <cstdlib>

#include "HartLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    hartlink::FrameAssembler assembler(2 + data[0] % 8);
    hartlink::Arbiter arbiter;
    arbiter.role = static_cast<hartlink::Role>(data[0] / 8 % 3);
    arbiter.timing = &hartlink::timings[hartlink::timingRow(data[0] & 0x80 ? 38400 : 1200)];
    bool awaiting = (data[0] & 0x40) != 0;
    for (size_t i = 1; i < size; ++i) {
        uint32_t word = data[i];
        if (word == 0xFD && i + 1 < size)
            word = data[++i] | 0x10000u;
        const hartlink::FrameAssembler::Step step = assembler.feed(word);
        if (assembler.length() < 0 || assembler.length() > hartlink::maxFrame)
            std::abort();
        switch (step) {
        case hartlink::FrameAssembler::LAST_BYTE:
            if (assembler.checksumOk()) {
                const hartlink::Decision d =
                    hartlink::arbitrate(arbiter, hartlink::Outcome::FRAME, assembler.frame(), awaiting);
                if (d.deliver)
                    awaiting = false;
                if (d.transmit)
                    awaiting = true;
            } else {
                hartlink::arbitrate(arbiter, hartlink::Outcome::ERROR, nullptr, awaiting);
            }
            assembler.newCycle();
            break;
        case hartlink::FrameAssembler::PARITY_END:
        case hartlink::FrameAssembler::REJECTED:
            hartlink::arbitrate(arbiter, hartlink::Outcome::ERROR, nullptr, awaiting);
            assembler.newCycle();
            break;
        case hartlink::FrameAssembler::GARBAGE:
            hartlink::arbitrate(arbiter, hartlink::Outcome::SILENCE, nullptr, awaiting);
            assembler.newCycle();
            break;
        default:
            break;
        }
        (void)arbiter.quietMs();
        (void)arbiter.busTimeoutAfterSilence(awaiting);
    }
    return 0;
}
