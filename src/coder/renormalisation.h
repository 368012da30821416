// Renormalisation of the coding interval after a symbol has narrowed it, in one step instead of
// a loop of single shifts. The interval is [low, high) in 17 bits; with top = high - 1:
//  - every leading bit that low and top share is decided: it is shifted out (emitted by the
//    encoder), low taking in 0-bits and top 1-bits at the bottom;
//  - then, while low reads 01... and top 10... (the interval straddles the middle half), the
//    second bit is dropped from both and one more follow bit is owed.
// The shift counts and the new bounds are exactly those of shifting one bit at a time, and the
// decoder makes the same shifts as the encoder for every symbol.
//
// Both kinds of step shift the bounds left by one, low taking in a 0 and top a 1; they differ
// only in the bit they drop (the top bit, or the one below it). After `shifts` steps of which
// the last ones straddle, the top bit is low's 0 and top's 1 again, so the new bounds are the
// shifted bounds' low 16 bits with that top bit put back: no need to follow the two kinds apart.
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

struct RenormalisedBounds {
    uint32_t low;
    uint32_t high;
    uint32_t shifts; // decided and straddling steps together
};

namespace renormalisation {

// Leading equal bits of the two 17-bit bounds; the guard bit caps the count at 17 and keeps the
// argument non-zero.
[[gnu::always_inline]] inline uint32_t decided(uint32_t low, uint32_t top) {
    return static_cast<uint32_t>(__builtin_clz(((low ^ top) << 15) | (1u << 14)));
}

// Middle-half steps after `decided` shifts: the positions below the top, from the second bit
// down, where low has 1 and top 0 (with the decided bits gone, low reads 0... and top 1...).
[[gnu::always_inline]] inline uint32_t straddles(uint32_t low, uint32_t top, uint32_t decided) {
    const uint32_t straddling = (low & ~top) << decided << 16; // the second bit at bit 31
    return static_cast<uint32_t>(__builtin_clz(~straddling | (1u << 15)));
}

// The top bit put back is low's 0 and top's 1. Top's new bits are 1s, so the new top is
// (high << shifts) - 1 in the 16 bits below the top bit, and the new high that plus 2^16 + 1
// (wrapping high << shifts in 32 bits loses nothing of those 16 bits).
[[gnu::always_inline]] inline RenormalisedBounds shifted(uint32_t low, uint32_t high, uint32_t shifts) {
    constexpr uint32_t LOW_HALF_MASK = CODE_HALF - 1; // the 16 bits below the top bit
    return {(low << shifts) & LOW_HALF_MASK, (((high << shifts) - 1) & LOW_HALF_MASK) + CODE_HALF + 1, shifts};
}

} // namespace renormalisation

// The encoder's renormalisation: the decided bits apart from the straddling steps.
[[gnu::always_inline]] inline Renormalised renormalise(uint32_t low, uint32_t high) {
    const uint32_t top = high - 1;
    const uint32_t decided = renormalisation::decided(low, top);
    const uint32_t straddles = renormalisation::straddles(low, top, decided);
    const RenormalisedBounds next = renormalisation::shifted(low, high, decided + straddles);
    return {next.low, next.high, decided, low >> (17 - decided), straddles};
}

// The decoder's: only the new bounds and how many stream bits they take in.
[[gnu::always_inline]] inline RenormalisedBounds renormaliseBounds(uint32_t low, uint32_t high) {
    const uint32_t top = high - 1;
    const uint32_t decided = renormalisation::decided(low, top);
    return renormalisation::shifted(low, high, decided + renormalisation::straddles(low, top, decided));
}

} // namespace kevo
