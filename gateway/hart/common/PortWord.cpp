#include "PortWord.h"

ParityUnmarker::Result ParityUnmarker::feed(uint8_t b)
{
    switch (state_) {
    case HELD_FF:
        if (b == 0x00) {
            state_ = MARKED;
            return {};
        }
        state_ = PLAIN;
        return {true, b, false};  // FF FF is the data byte FF; FF y drops the FF
    case MARKED:
        state_ = PLAIN;
        return {true, b, true};
    case PLAIN:
    default:
        if (b == 0xFF) {
            state_ = HELD_FF;
            return {};
        }
        return {true, b, false};
    }
}
