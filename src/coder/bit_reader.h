// The bit reader of the decoder, held in locals while the decoder runs: the stream's next bits
// wait in a register of the target's native word (64 or 32 bits), topped up from the block
// buffer several bytes at a time, and the
// next block is read (out of line) only when a bit is needed that the last read did not bring.
// So the file is read at exactly the same points of the stream as when taking one bit at a
// time. Included only by the decoder.
#pragma once

#include <kevo/status.h>

#include <bit>
#include <cstring>

#include "support/byte_order.h"
#include "coder/coder_state.h"

namespace kevo {

struct BitReader {
    uint32_t pos;   // the next byte of the state's block not yet in `bits`
    NativeWord bits; // the stream's next bits, the next one in the most significant place (below
                     // the symbol decoder's window, when it shares the word)
    uint32_t held;  // how many of them are valid
};

// The coding state keeps the reader as one partly taken byte (bitByte, with bitMask on the last
// bit taken, 0 before the first byte) and the index of the next byte to take.
inline BitReader loadBitReader(const CoderState* state) {
    const uint32_t mask = state->bitMask;
    const uint32_t left = mask ? static_cast<uint32_t>(std::countr_zero(mask)) : 0; // bits of bitByte not taken
    const NativeWord rest = state->bitByte & ((1u << left) - 1);
    const NativeWord bits = left ? static_cast<NativeWord>(rest << (NATIVE_BITS - left)) : 0;
    return {state->ioPos, bits, left};
}

// Whole bytes held but not yet begun go back to the buffer; they are always from the current
// block, since a block is read only when every bit held before has been taken.
inline void storeBitReader(CoderState* state, const BitReader& r) {
    const uint32_t left = r.held & 7;
    state->ioPos = r.pos - r.held / 8;
    state->bitByte = left ? static_cast<uint8_t>(r.bits >> (NATIVE_BITS - left)) : 0;
    state->bitMask = static_cast<uint8_t>(1u << left);
}

// The most bits one take can ask for: a native word less one byte, so that a top-up always
// has room for a whole byte.
inline constexpr uint32_t MAX_TAKE_BITS = 24;
static_assert(MAX_TAKE_BITS <= NATIVE_BITS - 8);

// Holds at least `n` bits (n <= MAX_TAKE_BITS), reading blocks as needed. False when the stream
// ends or a read fails first. With `Reserved` above 0, the top Reserved bits of `bits` are the
// caller's and the stream's bits are kept below them (the decoder's window, on wide targets).
template <uint32_t Reserved = 0>
[[gnu::always_inline]] inline bool topUp(CoderState* state, BitReader* r, uint32_t n) {
    static_assert(Reserved + MAX_TAKE_BITS <= NATIVE_BITS - 8);
    for (;;) {
        const uint8_t* const buffer = state->ioBuffer;
        const uint32_t count = state->ioCount;
        if (r->pos + NATIVE_BYTES <= count) {
            const uint32_t bytes = (NATIVE_BITS - Reserved - r->held) >> 3; // at least 1, as held < n
            const NativeWord word = loadBigEndianNative(buffer + r->pos) &
                                    static_cast<NativeWord>(~NativeWord{0} << (NATIVE_BITS - 8 * bytes));
            r->bits |= word >> (Reserved + r->held);
            r->pos += bytes;
            r->held += 8 * bytes;
        } else {
            while (r->held <= NATIVE_BITS - Reserved - 8 && r->pos < count) {
                const NativeWord byte = buffer[r->pos++];
                r->bits |= static_cast<NativeWord>(byte << (NATIVE_BITS - 8 - Reserved - r->held));
                r->held += 8;
            }
        }
        if (r->held >= n) return true;
        // The block read, out of line. Only values cross the call, never the reader's address,
        // so that the reader (and the coder around it) can stay in registers.
        const int32_t status = refillBlock(state);
        r->pos = state->ioPos;
        if (status != STATUS_OK) return false;
    }
}

// Takes the next `n` bits (n <= MAX_TAKE_BITS) of the stream into *bits, the first in the most
// significant place. Returns false when the stream ends or a read fails before they are all
// taken.
[[gnu::always_inline]] inline bool takeBits(CoderState* state, BitReader* r, uint32_t n, uint32_t* bits) {
    if (r->held < n) [[unlikely]] {
        if (!topUp(state, r, n)) return false;
    }
    *bits = static_cast<uint32_t>((r->bits >> (NATIVE_BITS - 1 - n)) >> 1); // 0 for n = 0
    r->bits = static_cast<NativeWord>(r->bits << n);
    r->held -= n;
    return true;
}

} // namespace kevo
