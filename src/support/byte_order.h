// Eight bytes of a packed bit sequence as one word, the first byte in the most significant place.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kevo {

inline uint64_t loadBigEndian64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

} // namespace kevo
