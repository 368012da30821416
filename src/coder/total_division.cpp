#include "coder/total_division.h"

#include <array>

namespace kevo {
namespace {

constexpr std::array<uint32_t, FREQ_LIMIT + 1> makeReciprocals() {
    std::array<uint32_t, FREQ_LIMIT + 1> table{};
    for (uint32_t total = 1; total <= FREQ_LIMIT; ++total) table[total] = reciprocalFactor(total);
    return table;
}

} // namespace

constinit const std::array<uint32_t, FREQ_LIMIT + 1> totalReciprocals = makeReciprocals();

} // namespace kevo
