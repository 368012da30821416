// The bit packer of Group 4 code, held in locals for a whole row: code words go into a 64-bit
// accumulator, most significant first, and out as 32-bit big-endian words. The caller keeps room
// for a row's worst case (g4RowBitsBound) in the block before each row, so no store is checked.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "rows/g4_codes.h"

namespace kevo {

struct G4Bits {
    uint8_t* out;     // the next free byte
    uint64_t pending; // the low `count` bits are not yet stored
    uint32_t count;   // below 32 between code words
};

[[gnu::always_inline]] inline void putG4(G4Bits* b, uint32_t bits, uint32_t length) {
    b->pending = (b->pending << length) | bits;
    b->count += length;
    if (b->count >= 32) {
        b->count -= 32;
        uint32_t word = static_cast<uint32_t>(b->pending >> b->count);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
        std::memcpy(b->out, &word, sizeof word);
        b->out += 4;
    }
}

[[gnu::always_inline]] inline void putG4(G4Bits* b, G4Code code) { putG4(b, code.bits, code.length); }

// The packer held as a place in bits for the decoder's loop, where registers are short: one
// count of the bits since `base` in place of a byte pointer and a count. A word is stored every
// time, without a branch on whether one is complete (the code words make that unpredictable):
// the last complete word, at the place of the word the code word began in. Where none was
// completed that place holds the word being filled, and gets its true bits once that is.
struct G4Stream {
    uint8_t* base;
    uint64_t pending; // the last bits written, the latest in the low places
    uint32_t bitPos;  // the bits written since base
};

inline G4Stream openG4Stream(const G4Bits& b) { return {b.out, b.pending, b.count}; }
inline G4Bits closeG4Stream(const G4Stream& s) { return {s.base + 4 * (s.bitPos >> 5), s.pending, s.bitPos & 31}; }

[[gnu::always_inline]] inline void putG4(G4Stream* s, uint32_t bits, uint32_t length) {
    s->pending = (s->pending << length) | bits;
    uint8_t* const at = s->base + 4 * (s->bitPos >> 5);
    s->bitPos += length;
    uint32_t word = static_cast<uint32_t>(s->pending >> (s->bitPos & 31));
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(at, &word, sizeof word);
}

[[gnu::always_inline]] inline void putG4(G4Stream* s, G4Code code) { putG4(s, code.bits, code.length); }

// A run length of `colour`: make-up words of 2560 while more than 2623 is left, at most one
// other make-up word, then the terminating word.
template <typename Packer>
[[gnu::always_inline]] inline void putG4Run(Packer* b, int32_t colour, int32_t length) {
    const G4Code* const codes = G4_RUN_CODES[static_cast<uint32_t>(colour)];
    while (length > LONGEST_SINGLE_MAKEUP_RUN) [[unlikely]] {
        putG4(b, codes[LARGEST_MAKEUP_SYMBOL]);
        length -= LARGEST_MAKEUP;
    }
    if (length > MAX_TERMINATING) {
        putG4(b, codes[MAX_TERMINATING + length / MAKEUP_UNIT]);
        length %= MAKEUP_UNIT;
    }
    putG4(b, codes[length]);
}

// The whole bytes waiting go out; fewer than 8 bits stay.
inline void storeWholeBytes(G4Bits* b) {
    while (b->count >= 8) {
        b->count -= 8;
        *b->out++ = static_cast<uint8_t>(b->pending >> b->count);
    }
}

// The end of the code: two end-of-line words and 0-bits to the next byte, all stored.
inline void putG4End(G4Bits* b) {
    putG4(b, G4_END_OF_LINE);
    putG4(b, G4_END_OF_LINE);
    storeWholeBytes(b);
    if (b->count > 0) {
        *b->out++ = static_cast<uint8_t>(b->pending << (8 - b->count));
        b->count = 0;
    }
}

} // namespace kevo
