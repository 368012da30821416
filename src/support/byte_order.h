// Bytes of a packed bit sequence as one word, the first byte in the most significant place:
// eight bytes, or the bytes of the target's native word (eight where integer registers hold 64
// bits, four on other 32-bit targets, where a 64-bit word is a register pair).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace kevo {

inline uint64_t loadBigEndian64(const uint8_t* p) {
#if defined(__wasm_simd128__)
    // WebAssembly has no byte swap: its scalar form is some twenty shifts, masks and ors, while
    // one shuffle of a vector register reverses the bytes.
    const v128_t bytes = wasm_v128_load64_zero(p);
    const v128_t reversed = wasm_i8x16_shuffle(bytes, bytes, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15);
    return static_cast<uint64_t>(wasm_i64x2_extract_lane(reversed, 0));
#else
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
#endif
}

// Whether integer registers hold 64 bits: on 64-bit targets, and on WebAssembly, whose 64-bit
// integers are the host's registers although its addresses are 32 bits.
#if defined(__wasm__)
inline constexpr bool WIDE_REGISTERS = true;
#else
inline constexpr bool WIDE_REGISTERS = sizeof(void*) >= 8;
#endif

using NativeWord = std::conditional_t<WIDE_REGISTERS, uint64_t, uint32_t>;
inline constexpr int32_t NATIVE_BYTES = sizeof(NativeWord);
inline constexpr int32_t NATIVE_BITS = 8 * NATIVE_BYTES;

inline NativeWord loadBigEndianNative(const uint8_t* p) {
    if constexpr (NATIVE_BYTES == 8) {
        return loadBigEndian64(p);
    } else {
        uint32_t word;
        std::memcpy(&word, p, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
        return word;
    }
}

} // namespace kevo
