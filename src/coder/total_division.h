// Division by a model total (1..FREQ_LIMIT) of a numerator below 2^32, exact in every case.
// The coder divides twice (encoder) or three times (decoder) per symbol by the total of the
// model in use; on 64-bit targets those divisions become a multiplication by a reciprocal from
// a compile-time table, which gives the very same quotient.
#pragma once

#include <array>
#include <cstdint>

#include "coder/frequency_model.h"

namespace kevo {

#if defined(__SIZEOF_INT128__)

// reciprocal[d] = ceil(2^47 / d). For n < 2^32 and 1 <= d < 2^15 the error of the reciprocal,
// e = reciprocal * d - 2^47, is below d, so n * e < 2^47 and (n * reciprocal) >> 47 = n / d.
__extension__ typedef unsigned __int128 WideProduct;
inline constexpr int RECIPROCAL_SHIFT = 47;
static_assert(FREQ_LIMIT < (1u << 15));
extern const std::array<uint64_t, FREQ_LIMIT + 1> totalReciprocals;

[[gnu::always_inline]] inline uint32_t divideByTotal(uint32_t numerator, uint32_t total) {
    const WideProduct product = static_cast<WideProduct>(numerator) * totalReciprocals[total];
    return static_cast<uint32_t>(product >> RECIPROCAL_SHIFT);
}

#else

[[gnu::always_inline]] inline uint32_t divideByTotal(uint32_t numerator, uint32_t total) {
    return numerator / total;
}

#endif

} // namespace kevo
