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

// putG4 without a branch on whether a word is complete, which the code words make
// unpredictable: a word is stored every time, at a place it moves on from only once the word is
// complete and `advance` is 1, so that an incomplete one is overwritten later. While `advance`
// is 0 the stores stay on one place (which then has room for a word).
[[gnu::always_inline]] inline void putG4Where(G4Bits* b, uint32_t bits, uint32_t length, uint32_t advance) {
    b->pending = (b->pending << length) | bits;
    b->count += length;
    const uint32_t full = b->count >= 32 ? 1 : 0;
    b->count -= 32 * full;
    uint32_t word = static_cast<uint32_t>(b->pending >> b->count);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(b->out, &word, sizeof word);
    b->out += 4 * (full & advance);
}

// A run length of `colour`: make-up words of 2560 while more than 2623 is left, at most one
// other make-up word, then the terminating word.
[[gnu::always_inline]] inline void putG4Run(G4Bits* b, int32_t colour, int32_t length) {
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
