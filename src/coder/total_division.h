// Division by a model total (2..FREQ_LIMIT), exact for every numerator below 2^32, with one
// 32 x 32 -> 64-bit multiplication, an addition and a shift: the native word on 32-bit targets
// too, and no 128-bit product on 64-bit ones. The coder divides twice per symbol, always by the
// total of the model in use, so the reciprocal is looked up once per symbol.
//
// Why it is exact: with L = bit_width(total - 1), so that 2^(L-1) < total <= 2^L, let
// m = ceil(2^(32+L) / total). Then 2^32 <= m < 2^33, and the error e = m * total - 2^(32+L)
// lies in 0 .. total - 1. For n < 2^32, n * m / 2^(32+L) = n / total + n * e / (total * 2^(32+L)),
// and n * e < 2^32 * total <= 2^(32+L), so the second term is below 1 / total. n / total is at
// most 1 / total short of the next integer, so floor(n * m / 2^(32+L)) = floor(n / total).
// The table holds m - 2^32, which fits 32 bits; n * m = n * (m - 2^32) + n * 2^32, so
// floor(n * m / 2^(32+L)) = (((n * table) >> 32) + n) >> L.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "coder/frequency_model.h"
#include "support/byte_order.h"

namespace kevo {

static_assert(FREQ_LIMIT < (1u << 15));
static_assert(MODE_SYMBOLS >= 2 && RUN_SYMBOLS >= 2);

struct TotalReciprocal {
    uint32_t factor; // m - 2^32
    uint32_t shift;  // L
};

// m - 2^32 for `total` (1..FREQ_LIMIT; a model's total is never below its alphabet size, so
// never below 2).
constexpr uint32_t reciprocalFactor(uint32_t total) {
    const auto shift = static_cast<uint32_t>(std::bit_width(total - 1));
    const uint64_t m = ((uint64_t{1} << (32 + shift)) + total - 1) / total;
    return static_cast<uint32_t>(m - (uint64_t{1} << 32));
}

// reciprocalFactor of every total; entry 0 unused.
extern const std::array<uint32_t, FREQ_LIMIT + 1> totalReciprocals;

[[gnu::always_inline]] inline TotalReciprocal reciprocalOf(uint32_t total) {
    // total - 1 is never 0 here; with its lowest bit set it has the same width and the count of
    // leading zeros needs no case for 0.
    return {totalReciprocals[total], static_cast<uint32_t>(std::bit_width((total - 1) | 1))};
}

[[gnu::always_inline]] inline uint32_t divideBy(uint32_t numerator, TotalReciprocal r) {
    const auto high = static_cast<uint32_t>((static_cast<uint64_t>(numerator) * r.factor) >> 32);
    if constexpr (WIDE_REGISTERS) {
        return static_cast<uint32_t>((uint64_t{high} + numerator) >> r.shift);
    } else {
        // (high + n) >> L without its 33rd bit, in 32-bit registers: high <= n, and n - high has
        // the parity of n + high, so ((n - high) >> 1) + high = (n + high) >> 1; L >= 1 as the
        // total is at least 2.
        return (((numerator - high) >> 1) + high) >> (r.shift - 1);
    }
}

// The same quotient for the coder's bounds, numerator = count * range with count < total and
// range <= 2^17. Then n * m < 2^64 (n * m < (total - 1) * 2^17 * (2^(32+L) / total + 1), below
// 2^(49+L) <= 2^64 as total * (total - 1) < 2^(32+L)), so where registers hold 64 bits the
// division is one 64-bit product and a shift. Rank 1's upper bound, count = total, is not one
// of them: it keeps the top of the interval without a division.
[[gnu::always_inline]] inline uint32_t divideCountBy(uint32_t numerator, TotalReciprocal r) {
    if constexpr (WIDE_REGISTERS) {
        const uint64_t m = r.factor | (uint64_t{1} << 32);
        return static_cast<uint32_t>((numerator * m) >> (32 + r.shift));
    } else {
        return divideBy(numerator, r);
    }
}

// The coder's bounds: low + count * range / total for both ends of a symbol's share. On 64-bit
// targets, where the compiler has a native 128-bit product, the divisor is one 64-bit multiplier
// M = ceil(2^64 / total) and the quotient the high half of n * M: one multiplication and no
// shift, the same for every count up to the total itself, so rank 1 needs no branch.
//
// Why it is exact: the error e = M * total - 2^64 lies in 0 .. total - 1. For n < 2^32,
// n * M / 2^64 = n / total + n * e / (total * 2^64), and n * e < 2^32 * 2^15 < 2^64, so the
// second term is below 1 / total; n / total is at most (total - 1) / total past its floor, so
// floor(n * M / 2^64) = floor(n / total).
//
// On 32-bit targets (i686, wasm32), where a 128-bit product is a library call, the 32-bit
// reciprocal above serves.
#if defined(__SIZEOF_INT128__) && __SIZEOF_POINTER__ >= 8
inline constexpr bool WIDE_BOUND_DIVISION = true;
#else
inline constexpr bool WIDE_BOUND_DIVISION = false;
#endif

// ceil(2^64 / total) for totals 2..FREQ_LIMIT: floor((2^64 - 1) / total) + 1, whether or not the
// total is a power of two; 0 for the totals no model has.
constexpr uint64_t boundMultiplier(uint32_t total) { return total < 2 ? 0 : UINT64_MAX / total + 1; }

// boundMultiplier of every total where WIDE_BOUND_DIVISION holds (else one unused entry).
extern const std::array<uint64_t, WIDE_BOUND_DIVISION ? FREQ_LIMIT + 1 : 1> boundMultipliers;

#if defined(__SIZEOF_INT128__) && __SIZEOF_POINTER__ >= 8
struct BoundDivisor {
    uint64_t multiplier;
};

[[gnu::always_inline]] inline BoundDivisor boundDivisorOf(uint32_t total) { return {boundMultipliers[total]}; }

// floor(numerator / total) for any numerator below 2^32.
[[gnu::always_inline]] inline uint32_t divideBound(uint32_t numerator, BoundDivisor d) {
    __extension__ typedef unsigned __int128 Product;
    return static_cast<uint32_t>((static_cast<Product>(numerator) * d.multiplier) >> 64);
}

// divideBound for the decoder's numerators, count * range with count < total.
[[gnu::always_inline]] inline uint32_t divideCountBound(uint32_t numerator, BoundDivisor d) {
    return divideBound(numerator, d);
}
#else
struct BoundDivisor {
    TotalReciprocal reciprocal;
};

[[gnu::always_inline]] inline BoundDivisor boundDivisorOf(uint32_t total) { return {reciprocalOf(total)}; }

[[gnu::always_inline]] inline uint32_t divideBound(uint32_t numerator, BoundDivisor d) {
    return divideBy(numerator, d.reciprocal);
}

// The same for the decoder's numerators, count * range with count < total: where registers
// hold 64 bits (wasm32), divideCountBy's one product and shift.
[[gnu::always_inline]] inline uint32_t divideCountBound(uint32_t numerator, BoundDivisor d) {
    return divideCountBy(numerator, d.reciprocal);
}
#endif

} // namespace kevo
