// The bit reader of the decoder, held in locals for the length of one coding operation: a byte
// is taken from the block buffer when its first bit is needed, and the next block is read (out
// of line) only when every byte of the last read has been taken. Included only by the decoder.
#pragma once

#include <kevo/filter.h>

#include <bit>

#include "coder/coder_state.h"

namespace kevo {

struct BitReader {
    const uint8_t* buffer;
    uint32_t pos;
    uint32_t count;
    uint32_t byte;  // the byte being taken apart
    uint32_t avail; // its bits not yet taken, 0..7
};

inline BitReader loadBitReader(const CoderState* state) {
    // bitMask marks the last bit taken from bitByte (0 before the first byte).
    const uint32_t mask = state->bitMask;
    return {state->ioBuffer, state->ioPos, state->ioCount, state->bitByte,
            mask ? static_cast<uint32_t>(std::countr_zero(mask)) : 0};
}

inline void storeBitReader(CoderState* state, const BitReader& r) {
    state->ioPos = r.pos;
    state->ioCount = r.count;
    state->bitByte = static_cast<uint8_t>(r.byte);
    state->bitMask = static_cast<uint8_t>(1u << r.avail);
}

// The block read, out of the hot path.
int32_t readNextBlock(CoderState* state, BitReader* r);

// Takes the next `n` bits (n <= 25) of the stream into *bits, the first in the most significant
// place. Returns false when the stream ends or a read fails before they are all taken.
[[gnu::always_inline]] inline bool takeBits(CoderState* state, BitReader* r, uint32_t n, uint32_t* bits) {
    if (n <= r->avail) [[likely]] {
        r->avail -= n;
        *bits = (r->byte >> r->avail) & ((1u << n) - 1);
        return true;
    }
    uint32_t taken = r->byte & ((1u << r->avail) - 1);
    n -= r->avail;
    for (;;) {
        if (r->pos >= r->count) [[unlikely]] {
            if (readNextBlock(state, r) != STATUS_OK) return false;
        }
        r->byte = r->buffer[r->pos++];
        if (n < 8) break;
        taken = (taken << 8) | r->byte;
        r->avail = 0;
        n -= 8;
        if (n == 0) {
            *bits = taken;
            return true;
        }
    }
    r->avail = 8 - n;
    *bits = (taken << n) | (r->byte >> r->avail);
    return true;
}

} // namespace kevo
