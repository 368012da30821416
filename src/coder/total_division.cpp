/*
 * Builds both reciprocal tables at compile time, so dividing by a model total costs a lookup and a
 * multiplication at run time.
 */
#include "coder/total_division.h"

#include <array>

namespace kevo {
namespace {

constexpr std::array<uint32_t, FREQ_LIMIT + 1> makeReciprocals() {
    std::array<uint32_t, FREQ_LIMIT + 1> table{};
    // Starts at 1 because reciprocalFactor divides by its argument; total 3 gives ceil(2^34 / 3) -
    // 2^32 = 1431655766.
    for (uint32_t total = 1; total <= FREQ_LIMIT; ++total) table[total] = reciprocalFactor(total);
    return table;
}

constexpr std::array<uint64_t, WIDE_BOUND_DIVISION ? FREQ_LIMIT + 1 : 1> makeBoundMultipliers() {
    std::array<uint64_t, WIDE_BOUND_DIVISION ? FREQ_LIMIT + 1 : 1> table{};
    for (uint32_t total = 0; total < table.size(); ++total) table[total] = boundMultiplier(total);
    return table;
}

} // namespace

constinit const std::array<uint32_t, FREQ_LIMIT + 1> totalReciprocals = makeReciprocals();
constinit const std::array<uint64_t, WIDE_BOUND_DIVISION ? FREQ_LIMIT + 1 : 1> boundMultipliers =
    makeBoundMultipliers();

} // namespace kevo
