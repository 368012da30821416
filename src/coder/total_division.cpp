#include "coder/total_division.h"

#include <array>

namespace kevo {

#if defined(__SIZEOF_INT128__)

namespace {

constexpr std::array<uint64_t, FREQ_LIMIT + 1> makeReciprocals() {
    std::array<uint64_t, FREQ_LIMIT + 1> table{};
    const uint64_t scale = uint64_t{1} << RECIPROCAL_SHIFT;
    for (uint32_t d = 1; d <= FREQ_LIMIT; ++d) table[d] = (scale + d - 1) / d;
    return table;
}

constexpr std::array<uint64_t, FREQ_LIMIT + 1> RECIPROCALS = makeReciprocals();

// Spot checks of exactness at the extremes of numerator and divisor.
constexpr uint32_t divide(uint32_t n, uint32_t d) {
    return static_cast<uint32_t>((static_cast<WideProduct>(n) * RECIPROCALS[d]) >> RECIPROCAL_SHIFT);
}
static_assert(divide(0xFFFFFFFFu, 1) == 0xFFFFFFFFu);
static_assert(divide(0xFFFFFFFFu, FREQ_LIMIT) == 0xFFFFFFFFu / FREQ_LIMIT);
static_assert(divide(0xFFFFFFFEu, 3) == 0xFFFFFFFEu / 3);
static_assert(divide(0x20000u * 32766u, FREQ_LIMIT) == 0x20000u * 32766u / FREQ_LIMIT);

} // namespace

constinit const std::array<uint64_t, FREQ_LIMIT + 1> totalReciprocals = RECIPROCALS;

#endif

} // namespace kevo
