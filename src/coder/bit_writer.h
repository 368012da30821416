// The bit packer of the encoder, held in locals for the length of one coding operation: bits
// go into an accumulator most significant first, every completed byte into the block buffer,
// and a full buffer is written out (out of line) only when the next byte needs room.
// Included only by the encoder.
#pragma once

#include <kevo/status.h>

#include <bit>
#include <cstring>

#include "coder/coder_state.h"

namespace kevo {

struct BitWriter {
    uint8_t* out;     // the next free byte of the block buffer
    uint8_t* end;     // the end of the block buffer
    uint32_t pending; // the low `count` bits are not yet in the buffer
    uint32_t count;   // 0..7 between calls, at most 31 within putBits
};

inline BitWriter loadBitWriter(const CoderState* state) {
    // bitMask marks the next free place in bitByte: 0x80 for none used, 0x01 for seven.
    const uint32_t used = static_cast<uint32_t>(std::countl_zero(static_cast<uint8_t>(state->bitMask)));
    const uint32_t count = used > 7 ? 0 : used;
    return {state->ioBuffer + state->ioPos, state->ioBuffer + state->bufferSize,
            count ? static_cast<uint32_t>(state->bitByte >> (8 - count)) : 0, count};
}

inline void storeBitWriter(CoderState* state, const BitWriter& w) {
    // Between calls fewer than 8 bits wait; after a failed block write more may, but the file is
    // abandoned then and only the partial byte's place is kept.
    const uint32_t count = w.count & 7;
    state->ioPos = static_cast<uint32_t>(w.out - state->ioBuffer);
    state->bitByte = static_cast<uint8_t>(w.pending << (8 - count));
    state->bitMask = static_cast<uint8_t>(0x80u >> count);
}

// Appends the low `n` bits of `bits` (0 <= n <= 24), most significant first. Returns false only
// when a full block could not be written. With at most 7 bits waiting, the accumulator then
// holds at most 31: one 32-bit word, the native one on 32-bit targets too.
inline constexpr uint32_t MAX_PUT_BITS = 24;

// Whether the block buffer has room for the four bytes putBitsWithRoom stores.
[[gnu::always_inline]] inline bool hasWordRoom(const BitWriter& w) { return w.end - w.out >= 4; }

// putBits when hasWordRoom holds, which cannot fail: the completed bytes (0 to 4) are stored as
// one big-endian word, without a loop over them.
[[gnu::always_inline]] inline void putBitsWithRoom(BitWriter* w, uint32_t bits, uint32_t n) {
    w->pending = (w->pending << n) | bits;
    w->count += n;
    const uint32_t whole = w->count >> 3;
    const uint32_t word = (w->pending << (31 - w->count)) << 1; // the waiting bits from bit 31 down
    const uint32_t bigEndian = std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
    std::memcpy(w->out, &bigEndian, sizeof bigEndian);
    w->out += whole;
    w->count -= whole * 8;
}

[[gnu::always_inline]] inline bool putBits(CoderState* state, BitWriter* w, uint32_t bits, uint32_t n) {
    if (hasWordRoom(*w)) [[likely]] {
        putBitsWithRoom(w, bits, n);
        return true;
    }
    w->pending = (w->pending << n) | bits;
    w->count += n;
    while (w->count >= 8) {
        w->count -= 8;
        if (w->out >= w->end && w->out != state->ioBuffer) {
            // The block write, out of line. Only values cross the call, never the writer's
            // address, so that the writer (and the coder around it) can stay in registers.
            state->ioPos = static_cast<uint32_t>(w->out - state->ioBuffer);
            if (flushBlock(state) != STATUS_OK) return false;
            w->out = state->ioBuffer;
        }
        *w->out++ = static_cast<uint8_t>(w->pending >> w->count);
    }
    return true;
}

// Appends `n` copies of `bit`.
[[gnu::always_inline]] inline bool putRepeated(CoderState* state, BitWriter* w, uint32_t bit, uint32_t n) {
    while (n > 0) {
        const uint32_t chunk = n < MAX_PUT_BITS ? n : MAX_PUT_BITS;
        if (!putBits(state, w, bit ? (1u << chunk) - 1 : 0, chunk)) return false;
        n -= chunk;
    }
    return true;
}

// Emits the `n` decided bits `bits` (1 <= n <= 17), the first of them followed by one opposite
// bit for every follow bit owed.
[[gnu::always_inline]] inline bool putDecided(CoderState* state, BitWriter* w, uint32_t bits, uint32_t n,
                                              uint32_t followBits) {
    const uint32_t first = (bits >> (n - 1)) & 1;
    const uint32_t rest = bits & ((1u << (n - 1)) - 1);
    if (followBits + n <= MAX_PUT_BITS) [[likely]] {
        // The first bit, the follow bits and the rest as one pattern.
        const uint32_t follow = (first ^ 1) * ((1u << followBits) - 1);
        const uint32_t pattern = (first << (followBits + n - 1)) | (follow << (n - 1)) | rest;
        return putBits(state, w, pattern, followBits + n);
    }
    return putBits(state, w, first, 1) && putRepeated(state, w, first ^ 1, followBits) &&
           (n == 1 || putBits(state, w, rest, n - 1));
}

} // namespace kevo
