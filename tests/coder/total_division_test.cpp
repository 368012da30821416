// Division by a model total through the reciprocal table: the conditions its exactness rests
// on, for every total a model can have, and the quotients at the numerators where an inexact
// reciprocal would show first.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "coder/coder_state.h"
#include "coder/total_division.h"

namespace {

using kevo::FREQ_LIMIT;

uint32_t divide(uint32_t numerator, uint32_t total) { return kevo::divideBy(numerator, kevo::reciprocalOf(total)); }

// For numerators count * range with count < total and range <= 2^17 only.
uint32_t divideCount(uint32_t numerator, uint32_t total) {
    return kevo::divideCountBy(numerator, kevo::reciprocalOf(total));
}

// A model's total never passes FREQ_LIMIT (it is halved before a count would take it further)
// and is never below its alphabet size, at least 2.
// For each total d, with m = 2^32 + factor and shift L: 2^(L-1) < d <= 2^L and
// 0 <= m * d - 2^(32+L) < d. Together they make the quotient exact for every n < 2^32.
TEST(TotalDivision, EveryTotalHasAnExactReciprocal) {
    for (uint32_t d = 2; d <= FREQ_LIMIT; ++d) {
        const kevo::TotalReciprocal r = kevo::reciprocalOf(d);
        ASSERT_GE(r.shift, 1u);
        ASSERT_LE(r.shift, 15u);
        ASSERT_LE(uint64_t{d}, uint64_t{1} << r.shift) << "total " << d;
        ASSERT_GT(uint64_t{d} * 2, uint64_t{1} << r.shift) << "total " << d;
        const uint64_t scaled = uint64_t{1} << (32 + r.shift); // at most 2^47
        const uint64_t product = ((uint64_t{1} << 32) + r.factor) * d; // below 2^48
        ASSERT_GE(product, scaled) << "total " << d;
        ASSERT_LT(product - scaled, d) << "total " << d;
    }
}

// For every total: the largest numerators (those of the widest interval and of every 32-bit
// value), the largest of the last remainder class, and a multiple and its predecessor, where a
// reciprocal a little too small or too large gives the wrong quotient; and for divideCountBy
// the largest count * range, where a product past 64 bits would show.
TEST(TotalDivision, QuotientsAtTheEdgesOfEveryTotal) {
    for (uint32_t d = 2; d <= FREQ_LIMIT; ++d) {
        const uint32_t largest = UINT32_MAX;
        const uint32_t lastRemainder = largest - (largest % d + 1) % d; // the largest n with n % d = d - 1
        const uint32_t widest = (d - 1) * kevo::CODE_TOP;
        const uint32_t multiple = (largest / d) * d;
        for (const uint32_t n : {largest, lastRemainder, widest, widest + d - 1, multiple, multiple - 1, d, d - 1, 0u})
            ASSERT_EQ(divide(n, d), n / d) << n << " / " << d;
        // The largest bounds the coder divides with divideCountBy, where its product is widest.
        for (const uint32_t n : {widest, widest - 1, (d - 1) * (kevo::CODE_TOP - 1), 0u})
            ASSERT_EQ(divideCount(n, d), n / d) << n << " / " << d;
    }
}

// The coder's own numerators, count * range with the count below the total and the range of
// an interval after renormalisation (more than a quarter of the code space, at most all of it).
TEST(TotalDivision, CoderNumeratorsAtRandom) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<uint32_t> anyTotal(2, FREQ_LIMIT);
    std::uniform_int_distribution<uint32_t> anyRange(kevo::CODE_QUARTER + 1, kevo::CODE_TOP);
    for (int i = 0; i < 2000000; ++i) {
        const uint32_t d = anyTotal(rng);
        const uint32_t count = std::uniform_int_distribution<uint32_t>(0, d)(rng);
        const uint32_t n = count * anyRange(rng);
        ASSERT_EQ(divide(n, d), n / d) << n << " / " << d;
        if (count < d) {
            ASSERT_EQ(divideCount(n, d), n / d) << n << " / " << d;
        }
        ASSERT_EQ(kevo::divideBound(n, kevo::boundDivisorOf(d)), n / d) << n << " / " << d;
    }
}

// The coder's bound division: where it uses 64-bit multipliers, M * d - 2^64 lies in
// 0 .. d - 1 for every total d, which makes the quotient exact for every n < 2^32 (the error
// term n * (M * d - 2^64) stays below 2^47); and for every target the quotients at the
// numerators where a wrong divisor shows first, up to the rank-1 bound, total * range.
TEST(TotalDivision, EveryTotalDividesTheBoundsExactly) {
    for (uint32_t d = 2; d <= FREQ_LIMIT; ++d) {
        if constexpr (kevo::WIDE_BOUND_DIVISION) {
            const uint64_t m = kevo::boundMultipliers[d];
            // M * d - 2^64 in 64 bits: M * d wraps past 2^64 exactly once, as M > 2^64 / d.
            ASSERT_GT(m, UINT64_MAX / d) << "total " << d;
            ASSERT_LE(m, UINT64_MAX / d + 1) << "total " << d;
            ASSERT_LT(m * d, uint64_t{d}) << "total " << d;
        }
        const kevo::BoundDivisor divisor = kevo::boundDivisorOf(d);
        const uint32_t largest = UINT32_MAX;
        const uint32_t lastRemainder = largest - (largest % d + 1) % d;
        const uint32_t multiple = (largest / d) * d;
        const uint32_t rankOne = d * kevo::CODE_TOP;
        for (const uint32_t n : {largest, lastRemainder, multiple, multiple - 1, rankOne, rankOne - 1, d, d - 1, 0u})
            ASSERT_EQ(kevo::divideBound(n, divisor), n / d) << n << " / " << d;
    }
}

} // namespace
