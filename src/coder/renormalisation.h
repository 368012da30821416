// Renormalisation of the coding interval after a symbol has narrowed it, in one step instead of
// a loop of single shifts. The interval is [low, high) in 17 bits; with top = high - 1:
//  - every leading bit that low and top share is decided: it is shifted out (emitted by the
//    encoder), low taking in 0-bits and top 1-bits at the bottom;
//  - then, while low reads 01... and top 10... (the interval straddles the middle half), the
//    second bit is dropped from both and one more follow bit is owed.
// The shift counts and the new bounds are exactly those of shifting one bit at a time, and the
// decoder makes the same shifts as the encoder for every symbol.
#pragma once

#include <bit>
#include <cstdint>

#include "coder/coder_state.h"

namespace kevo {

struct Renormalised {
    uint32_t low;
    uint32_t high;
    uint32_t decided;     // leading bits shifted out, each emitted by the encoder
    uint32_t decidedBits; // those bits, the first in the most significant place
    uint32_t straddles;   // middle-half steps after them, each owing one follow bit
};

[[gnu::always_inline]] inline Renormalised renormalise(uint32_t low, uint32_t high) {
    constexpr uint32_t CODE_MASK = CODE_TOP - 1;          // the 17 bits of a bound
    constexpr uint32_t LOW_HALF_MASK = CODE_HALF - 1;     // the 16 bits below the top bit
    const uint32_t top = high - 1;
    // Leading equal bits of the two 17-bit bounds; the guard bit caps the count at 17 and keeps
    // the argument non-zero.
    const uint32_t decided = static_cast<uint32_t>(__builtin_clz(((low ^ top) << 15) | (1u << 14)));
    const uint32_t decidedBits = low >> (17 - decided);
    uint32_t l = (low << decided) & CODE_MASK;
    uint32_t t = ((top << decided) | ((1u << decided) - 1)) & CODE_MASK;
    // Now l reads 0... and t 1...; count the positions below the top where l has 1 and t has 0.
    const uint32_t straddling = (l & ~t) & LOW_HALF_MASK; // 16 bits, the first at bit 15
    const uint32_t straddles = static_cast<uint32_t>(__builtin_clz((~straddling << 16) | (1u << 15)));
    l = (l << straddles) & LOW_HALF_MASK;
    t = (((t << straddles) | ((1u << straddles) - 1)) & LOW_HALF_MASK) | CODE_HALF;
    return {l, t + 1, decided, decidedBits, straddles};
}

} // namespace kevo
