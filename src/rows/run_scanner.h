// The run scanner: measures a run of equal bits in a packed row (pixel p in bit 7 - p % 8 of
// byte p / 8) from a start position, stopping at the first bit of the other colour or at an end
// position. The colour is chosen by the table passed: zeroRunTable or oneRunTable.
//
// Only the bytes that hold bits startBit .. endBit - 1 are ever read, so a scan that stops at the
// row width never looks at padding bits or past the row.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "support/byte_order.h"

namespace kevo {

using RunTable = std::array<uint8_t, 256>;

// Entry v: the number of leading (most significant first) bits of v equal to `colour`.
constexpr RunTable makeRunTable(int colour) {
    RunTable table{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        while (n < 8 && ((v >> (7 - n)) & 1) == colour) ++n;
        table[static_cast<size_t>(v)] = static_cast<uint8_t>(n);
    }
    return table;
}

inline constexpr RunTable zeroRunTable = makeRunTable(0);
inline constexpr RunTable oneRunTable = makeRunTable(1);

static_assert(zeroRunTable[0x00] == 8 && zeroRunTable[0x01] == 7 && zeroRunTable[0x0F] == 4);
static_assert(zeroRunTable[0x3C] == 2 && zeroRunTable[0x40] == 1 && zeroRunTable[0x80] == 0);
static_assert(oneRunTable[0xFF] == 8 && oneRunTable[0xFE] == 7 && oneRunTable[0xC0] == 2);
static_assert(oneRunTable[0x80] == 1 && oneRunTable[0x7F] == 0 && oneRunTable[0x00] == 0);

constexpr const RunTable& runTable(int32_t colour) { return colour ? oneRunTable : zeroRunTable; }

// Counts the bits of the table's colour from startBit on, stopping before the first bit of the
// other colour and never reaching endBit. On entry *cursor is the byte holding bit startBit; on
// return it is the byte holding bit startBit + result (possibly one past the row, not read), and
// unchanged when endBit <= startBit.
[[gnu::always_inline]] inline int32_t scanRun(const uint8_t** cursor, int32_t startBit, int32_t endBit,
                                              const RunTable& table) {
    int32_t remaining = endBit - startBit;
    if (remaining <= 0) return 0;
    const uint8_t* p = *cursor;
    int32_t result = 0;
    const int32_t shift = startBit & 7;
    // XOR with the colour's fill turns the run into leading zeros.
    const NativeWord fill = table[0] == 8 ? 0 : ~NativeWord{0};

    // Most runs end within the next word: when the bytes of a native word from the cursor all
    // hold bits before endBit, one word measures the run without a loop or a branch per byte.
    if (((endBit - 1) >> 3) - (startBit >> 3) >= NATIVE_BYTES - 1) {
        const int32_t valid = NATIVE_BITS - shift; // the bits of the word from startBit on
        const NativeWord other = static_cast<NativeWord>((loadBigEndianNative(p) ^ fill) << shift);
        const int32_t n = std::countl_zero(other); // NATIVE_BITS for none
        if ((n < valid) | (remaining <= valid)) {
            result = n < remaining ? n : remaining;
            *cursor = p + ((shift + result) >> 3);
            return result;
        }
        result = valid;
        remaining -= valid;
        p += NATIVE_BYTES;
    } else if (shift != 0) {
        int32_t n = table[static_cast<uint8_t>(*p << shift)];
        if (n > 8 - shift) n = 8 - shift; // the vacated low bits are not part of the run
        if (n > remaining) n = remaining;
        if (shift + n < 8) return n;
        remaining -= n;
        result = n;
        ++p;
    }

    // A native word at a time while all its bytes lie before endBit.
    while (remaining >= NATIVE_BITS) {
        const NativeWord other = loadBigEndianNative(p) ^ fill;
        if (other != 0) {
            const int32_t n = std::countl_zero(other);
            *cursor = p + n / 8;
            return result + n;
        }
        result += NATIVE_BITS;
        remaining -= NATIVE_BITS;
        p += NATIVE_BYTES;
    }

    while (remaining >= 8) {
        const int32_t n = table[*p];
        result += n;
        remaining -= n;
        if (n < 8) {
            *cursor = p;
            return result;
        }
        ++p;
    }

    if (remaining > 0) {
        const int32_t n = table[*p];
        result += n < remaining ? n : remaining;
    }
    *cursor = p;
    return result;
}

} // namespace kevo
