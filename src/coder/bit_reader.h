// The bit reader of the decoder, held in locals for the length of one coding operation: a byte
// is taken from the block buffer when its first bit is needed, and the next block is read (out
// of line) only when every byte of the last read has been taken. Included only by the decoder.
#pragma once

#include <kevo/filter.h>

#include "coder/coder_state.h"

namespace kevo {

struct BitReader {
    const uint8_t* buffer;
    uint32_t pos;
    uint32_t count;
    uint32_t byte;
    uint32_t mask;
};

inline BitReader loadBitReader(const CoderState* state) {
    return {state->ioBuffer, state->ioPos, state->ioCount, state->bitByte, state->bitMask};
}

inline void storeBitReader(CoderState* state, const BitReader& r) {
    state->ioPos = r.pos;
    state->ioCount = r.count;
    state->bitByte = static_cast<uint8_t>(r.byte);
    state->bitMask = static_cast<uint8_t>(r.mask);
}

// The block read, out of the hot path.
int32_t readNextBlock(CoderState* state, BitReader* r);

// Takes one bit into *bit; returns false only when the stream has ended or a read failed.
[[gnu::always_inline]] inline bool takeBit(CoderState* state, BitReader* r, uint32_t* bit) {
    r->mask >>= 1;
    if (r->mask == 0) {
        if (r->pos >= r->count) [[unlikely]] {
            if (readNextBlock(state, r) != STATUS_OK) return false;
        }
        r->byte = r->buffer[r->pos++];
        r->mask = 0x80;
    }
    *bit = (r->byte & r->mask) != 0;
    return true;
}

} // namespace kevo
