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
    return {totalReciprocals[total], static_cast<uint32_t>(std::bit_width(total - 1))};
}

[[gnu::always_inline]] inline uint32_t divideBy(uint32_t numerator, TotalReciprocal r) {
    const auto high = static_cast<uint32_t>((static_cast<uint64_t>(numerator) * r.factor) >> 32);
    if constexpr (sizeof(void*) >= 8) {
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
// 2^(49+L) <= 2^64 as total * (total - 1) < 2^(32+L)), so on 64-bit targets the division is
// one 64-bit product and a shift. Rank 1's upper bound, count = total, is not one of them: it
// keeps the top of the interval without a division.
[[gnu::always_inline]] inline uint32_t divideCountBy(uint32_t numerator, TotalReciprocal r) {
    if constexpr (sizeof(void*) >= 8) {
        const uint64_t m = r.factor | (uint64_t{1} << 32);
        return static_cast<uint32_t>((numerator * m) >> (32 + r.shift));
    } else {
        return divideBy(numerator, r);
    }
}

} // namespace kevo
