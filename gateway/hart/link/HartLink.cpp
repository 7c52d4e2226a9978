#include "HartLink.h"

#include "PortWord.h"

namespace hartlink {

const Timing timings[4] = {
    {1200, 9167, 305, 380, 75, 20, 256},
    {9600, 1146, 38, 48, 10, 3, 32},
    {19200, 573, 35, 41, 7, 3, 32},
    {38400, 287, 34, 38, 5, 3, 32},
};

bool isAcceptedDelimiter(uint8_t d)
{
    switch (d) {
    case 0x01:
    case 0x81:
    case 0x02:
    case 0x82:
    case 0x06:
    case 0x86:
        return true;
    default:
        return false;
    }
}

int byteCountIndex(uint8_t delimiter)
{
    const int expansion = (delimiter >> 5) & 3;
    return 1 + ((delimiter & longAddress) ? 6 : 2) + expansion;
}

uint8_t xorOf(const uint8_t* bytes, int n)
{
    uint8_t x = 0;
    for (int i = 0; i < n; ++i)
        x ^= bytes[i];
    return x;
}

int timingRow(int baudRate)
{
    for (int i = 0; i < 4; ++i)
        if (timings[i].baudRate == baudRate)
            return i;
    return baudRate > 38400 ? 3 : 0;
}

int defaultInterCharTimeout(const Timing& t)
{
    const int ms = t.byteTimeUs / 500;
    return ms < 1 ? 1 : ms;
}

void FrameAssembler::reset()
{
    state_ = IDLE;
    preambles_ = 0;
    length_ = 0;
    byteCountAt_ = 0;
    due_ = 0;
}

FrameAssembler::Step FrameAssembler::feed(uint32_t word)
{
    parity_ = (word & portword::parityError) != 0;
    const uint8_t b = portword::byteOf(word);
    switch (state_) {
    case IDLE:
        if (b != 0xFF)
            return GARBAGE;
        preambles_ = 1;
        state_ = PREAMBLE;
        return PREAMBLE_BYTE;
    case PREAMBLE:
        if (b == 0xFF) {
            ++preambles_;
            return preambles_ == 2 ? FRAME_STARTED : PREAMBLE_BYTE;
        }
        if (preambles_ >= minPreambles_ && isAcceptedDelimiter(b)) {
            if (parity_) {
                state_ = COMPLETE;
                return PARITY_END;
            }
            frame_[0] = b;
            length_ = 1;
            byteCountAt_ = byteCountIndex(b);
            due_ = 0;
            state_ = COLLECTING;
            return FRAME_BYTE;
        }
        reset();
        return REJECTED;
    case COLLECTING:
        return collect(b);
    case COMPLETE:
    default:
        return LAST_BYTE;
    }
}

FrameAssembler::Step FrameAssembler::collect(uint8_t b)
{
    // A byte count of 255 after three expansion bytes and a long address ends at
    // the last byte of the buffer; nothing is ever stored past it.
    if (length_ >= maxFrame) {
        state_ = COMPLETE;
        return LAST_BYTE;
    }
    const int at = length_;
    frame_[length_++] = b;
    if (at == byteCountAt_) {
        if (parity_) {
            state_ = COMPLETE;
            return PARITY_END;
        }
        due_ = b + 1;
        return FRAME_BYTE;
    }
    if (at > byteCountAt_ && --due_ == 0) {
        state_ = COMPLETE;
        return LAST_BYTE;
    }
    return FRAME_BYTE;
}

int Arbiter::quietMs() const
{
    return role == Role::PRIMARY ? timing->primaryQuietMs : timing->secondaryQuietMs;
}

void Arbiter::quietWithReset()
{
    busTimeoutMs = quietMs();
    if (role == Role::PRIMARY)
        pmfc = 0;
}

uint8_t Arbiter::ownMasterBit() const
{
    return role == Role::PRIMARY ? primaryMasterBit : 0;
}

int Arbiter::busTimeoutAfterSilence(bool unanswered)
{
    if (!unanswered) {
        pmfc = 0;
        return timing->primaryQuietMs;
    }
    if (++pmfc > 2) {
        pmfc = 0;
        return timing->primaryQuietMs + 2 * timing->grantMs;
    }
    return timing->primaryQuietMs;
}

Decision arbitrate(Arbiter& a, Outcome outcome, const uint8_t* frame, bool awaitingReply)
{
    Decision d;
    const bool primary = a.role == Role::PRIMARY;
    switch (outcome) {
    case Outcome::SILENCE:
        d.transmit = true;
        a.busTimeoutMs = primary ? a.busTimeoutAfterSilence(awaitingReply) : a.quietMs();
        return d;
    case Outcome::ERROR:
        a.busTimeoutMs = a.quietMs();
        if (primary && ++a.pmfc > 2) {
            a.busTimeoutMs += 2 * a.timing->grantMs;
            a.pmfc = 0;
        }
        return d;
    case Outcome::FRAME:
    default:
        break;
    }
    const uint8_t type = frame[0] & typeMask;
    const uint8_t address = frame[1];
    const bool fromOtherMaster = (address & primaryMasterBit) != a.ownMasterBit();
    if (type == SLAVE_REPLY) {
        if (fromOtherMaster) {
            d.transmit = true;
            a.quietWithReset();
        } else {
            d.deliver = awaitingReply;
            if (address & burstBit)
                a.quietWithReset();
            else
                a.busTimeoutMs = a.timing->grantMs;
        }
    } else if (type == MASTER_REQUEST) {
        a.quietWithReset();
    } else {
        d.transmit = fromOtherMaster;
        a.quietWithReset();
    }
    return d;
}

}  // namespace hartlink
