// The words for the module's statuses, as every host of this project shows them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kevo_host {

// `text` with the digits of `first` and `second` in place of its first two '#', at compile
// time, so that the words for a limit come from the limit itself.
template <size_t N>
constexpr std::array<char, N + 20> withLimits(const char (&text)[N], uint32_t first, uint32_t second) {
    std::array<char, N + 20> out{};
    size_t at = 0;
    int filled = 0;
    for (size_t i = 0; i + 1 < N; ++i) {
        if (text[i] != '#') {
            out[at++] = text[i];
            continue;
        }
        const uint32_t value = filled++ == 0 ? first : second;
        char digits[10] = {};
        int count = 0;
        for (uint32_t v = value; count == 0 || v != 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
        while (count > 0) out[at++] = digits[--count];
    }
    return out;
}

// The words for one of the module's statuses (kevo/status.h), or null for any other value.
const char* statusWords(int32_t status);

} // namespace kevo_host
