// The bit packer of the encoder, held in locals for the length of one coding operation:
// bits go into the current byte most significant first, whole bytes into the block buffer,
// and a full buffer is written out (out of line) only when the next byte needs room.
// Included only by the encoder.
#pragma once

#include <kevo/filter.h>

#include "coder/coder_state.h"

namespace kevo {

struct BitWriter {
    uint8_t* buffer;
    uint32_t pos;
    uint32_t size;
    uint32_t byte;
    uint32_t mask;
};

inline BitWriter loadBitWriter(const CoderState* state) {
    return {state->ioBuffer, state->ioPos, state->bufferSize, state->bitByte, state->bitMask};
}

inline void storeBitWriter(CoderState* state, const BitWriter& w) {
    state->ioPos = w.pos;
    state->bitByte = static_cast<uint8_t>(w.byte);
    state->bitMask = static_cast<uint8_t>(w.mask);
}

// The block write, out of the hot path: `w.pos` bytes go to the file.
int32_t writeFullBlock(CoderState* state, BitWriter* w);

// Emits one bit; returns false only when a full block could not be written.
[[gnu::always_inline]] inline bool emitBit(CoderState* state, BitWriter* w, uint32_t bit) {
    if (bit) w->byte |= w->mask;
    w->mask >>= 1;
    if (w->mask != 0) return true;
    if (w->pos >= w->size && w->pos != 0) [[unlikely]] {
        if (writeFullBlock(state, w) != STATUS_OK) return false;
    }
    w->buffer[w->pos++] = static_cast<uint8_t>(w->byte);
    w->byte = 0;
    w->mask = 0x80;
    return true;
}

// Emits `bit`, then its opposite once for every follow bit owed.
[[gnu::always_inline]] inline bool emitWithFollowBits(CoderState* state, BitWriter* w, uint32_t bit,
                                                      int32_t* pending) {
    if (!emitBit(state, w, bit)) return false;
    for (; *pending > 0; --*pending)
        if (!emitBit(state, w, bit ^ 1)) return false;
    return true;
}

} // namespace kevo
