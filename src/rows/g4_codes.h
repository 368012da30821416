// The code words of CCITT Group 4 (T.6) for the symbols the row coders exchange: one per mode
// symbol, and one per run-length symbol of each colour (0..63 terminating, 64..1728 make-up,
// 1792..2560 the make-up words both colours share), in the order of the run-length symbols, so
// that a symbol's code word is found by its number. A code word is its length in bits and its
// bits in the low places, sent most significant first.
#pragma once

#include <array>
#include <cstdint>

#include "rows/mode_symbols.h"

namespace kevo {

struct G4Code {
    uint8_t length;
    uint16_t bits;
};

inline constexpr int32_t RUN_CODES = LARGEST_MAKEUP_SYMBOL + 1; // 104

// Indexed by the mode symbol: horizontal, the vertical modes from a1 three pixels right of b1
// to three pixels left, pass.
inline constexpr std::array<G4Code, MODE_SYMBOLS> G4_MODE_CODES = {{
    {3, 0x1}, // horizontal 001
    {7, 0x3}, // a1 = b1 + 3: 0000011
    {6, 0x3}, // a1 = b1 + 2: 000011
    {3, 0x3}, // a1 = b1 + 1: 011
    {1, 0x1}, // a1 = b1: 1
    {3, 0x2}, // a1 = b1 - 1: 010
    {6, 0x2}, // a1 = b1 - 2: 000010
    {7, 0x2}, // a1 = b1 - 3: 0000010
    {4, 0x1}, // pass 0001
}};

// The end of the code: two end-of-line words, then 0-bits to the next byte.
inline constexpr G4Code G4_END_OF_LINE = {12, 0x1};

inline constexpr std::array<G4Code, RUN_CODES> G4_WHITE_CODES = {{
    // terminating 0..63
    {8, 0x35}, {6, 0x07}, {4, 0x07}, {4, 0x08}, {4, 0x0B}, {4, 0x0C}, {4, 0x0E}, {4, 0x0F},
    {5, 0x13}, {5, 0x14}, {5, 0x07}, {5, 0x08}, {6, 0x08}, {6, 0x03}, {6, 0x34}, {6, 0x35},
    {6, 0x2A}, {6, 0x2B}, {7, 0x27}, {7, 0x0C}, {7, 0x08}, {7, 0x17}, {7, 0x03}, {7, 0x04},
    {7, 0x28}, {7, 0x2B}, {7, 0x13}, {7, 0x24}, {7, 0x18}, {8, 0x02}, {8, 0x03}, {8, 0x1A},
    {8, 0x1B}, {8, 0x12}, {8, 0x13}, {8, 0x14}, {8, 0x15}, {8, 0x16}, {8, 0x17}, {8, 0x28},
    {8, 0x29}, {8, 0x2A}, {8, 0x2B}, {8, 0x2C}, {8, 0x2D}, {8, 0x04}, {8, 0x05}, {8, 0x0A},
    {8, 0x0B}, {8, 0x52}, {8, 0x53}, {8, 0x54}, {8, 0x55}, {8, 0x24}, {8, 0x25}, {8, 0x58},
    {8, 0x59}, {8, 0x5A}, {8, 0x5B}, {8, 0x4A}, {8, 0x4B}, {8, 0x32}, {8, 0x33}, {8, 0x34},
    // make-up 64..1728
    {5, 0x1B}, {5, 0x12}, {6, 0x17}, {7, 0x37}, {8, 0x36}, {8, 0x37}, {8, 0x64}, {8, 0x65},
    {8, 0x68}, {8, 0x67}, {9, 0xCC}, {9, 0xCD}, {9, 0xD2}, {9, 0xD3}, {9, 0xD4}, {9, 0xD5},
    {9, 0xD6}, {9, 0xD7}, {9, 0xD8}, {9, 0xD9}, {9, 0xDA}, {9, 0xDB}, {9, 0x98}, {9, 0x99},
    {9, 0x9A}, {6, 0x18}, {9, 0x9B},
    // shared make-up 1792..2560
    {11, 0x08}, {11, 0x0C}, {11, 0x0D}, {12, 0x12}, {12, 0x13}, {12, 0x14}, {12, 0x15},
    {12, 0x16}, {12, 0x17}, {12, 0x1C}, {12, 0x1D}, {12, 0x1E}, {12, 0x1F},
}};

inline constexpr std::array<G4Code, RUN_CODES> G4_BLACK_CODES = {{
    // terminating 0..63
    {10, 0x37}, {3, 0x02}, {2, 0x03}, {2, 0x02}, {3, 0x03}, {4, 0x03}, {4, 0x02}, {5, 0x03},
    {6, 0x05}, {6, 0x04}, {7, 0x04}, {7, 0x05}, {7, 0x07}, {8, 0x04}, {8, 0x07}, {9, 0x18},
    {10, 0x17}, {10, 0x18}, {10, 0x08}, {11, 0x67}, {11, 0x68}, {11, 0x6C}, {11, 0x37}, {11, 0x28},
    {11, 0x17}, {11, 0x18}, {12, 0xCA}, {12, 0xCB}, {12, 0xCC}, {12, 0xCD}, {12, 0x68}, {12, 0x69},
    {12, 0x6A}, {12, 0x6B}, {12, 0xD2}, {12, 0xD3}, {12, 0xD4}, {12, 0xD5}, {12, 0xD6}, {12, 0xD7},
    {12, 0x6C}, {12, 0x6D}, {12, 0xDA}, {12, 0xDB}, {12, 0x54}, {12, 0x55}, {12, 0x56}, {12, 0x57},
    {12, 0x64}, {12, 0x65}, {12, 0x52}, {12, 0x53}, {12, 0x24}, {12, 0x37}, {12, 0x38}, {12, 0x27},
    {12, 0x28}, {12, 0x58}, {12, 0x59}, {12, 0x2B}, {12, 0x2C}, {12, 0x5A}, {12, 0x66}, {12, 0x67},
    // make-up 64..1728
    {10, 0x0F}, {12, 0xC8}, {12, 0xC9}, {12, 0x5B}, {12, 0x33}, {12, 0x34}, {12, 0x35}, {13, 0x6C},
    {13, 0x6D}, {13, 0x4A}, {13, 0x4B}, {13, 0x4C}, {13, 0x4D}, {13, 0x72}, {13, 0x73}, {13, 0x74},
    {13, 0x75}, {13, 0x76}, {13, 0x77}, {13, 0x52}, {13, 0x53}, {13, 0x54}, {13, 0x55}, {13, 0x5A},
    {13, 0x5B}, {13, 0x64}, {13, 0x65},
    // shared make-up 1792..2560
    {11, 0x08}, {11, 0x0C}, {11, 0x0D}, {12, 0x12}, {12, 0x13}, {12, 0x14}, {12, 0x15},
    {12, 0x16}, {12, 0x17}, {12, 0x1C}, {12, 0x1D}, {12, 0x1E}, {12, 0x1F},
}};

// The tables of each colour, colour 0 (white) first.
inline constexpr std::array<const G4Code*, 2> G4_RUN_CODES = {G4_WHITE_CODES.data(), G4_BLACK_CODES.data()};

// The longest code word, and the most bits a G4 row can take where they are written as the
// modes are decoded. Every mode of the rules' choice moves a0 (from the imaginary pixel before
// the row) at least one pixel on, at most 7 bits a pixel (a vertical mode of offset 3, or the
// words of a horizontal mode's two shortest runs); a run past 63 adds at most 13 bits for every
// 64 pixels it holds. After a mode that is not, at most lineBits + 1 more pass and vertical
// modes of at most 7 bits each.
inline constexpr int32_t G4_LONGEST_CODE = 13;
constexpr uint32_t g4RowBitsBound(int32_t lineBits) { return 15 * (static_cast<uint32_t>(lineBits) + 1) + 64; }

// Decoding: the code word at the top of the next `Bits` bits of the code, looked up by them.
// An entry's length is 0 where no code word of the table starts, or only one longer than `Bits`.
struct G4Entry {
    uint8_t symbol;
    uint8_t length;
};

template <int32_t Bits, size_t Count>
constexpr std::array<G4Entry, (1u << Bits)> g4DecodingTable(const std::array<G4Code, Count>& codes) {
    std::array<G4Entry, (1u << Bits)> table{};
    for (size_t symbol = 0; symbol < Count; ++symbol) {
        const G4Code code = codes[symbol];
        if (code.length > Bits) continue;
        const uint32_t spare = static_cast<uint32_t>(Bits - code.length);
        for (uint32_t tail = 0; tail < (1u << spare); ++tail)
            table[(static_cast<uint32_t>(code.bits) << spare) | tail] = {static_cast<uint8_t>(symbol), code.length};
    }
    return table;
}

inline constexpr int32_t G4_MODE_PEEK = 7;
inline constexpr int32_t G4_RUN_PEEK = G4_LONGEST_CODE;
inline constexpr auto G4_MODE_TABLE = g4DecodingTable<G4_MODE_PEEK>(G4_MODE_CODES);
inline constexpr auto G4_WHITE_TABLE = g4DecodingTable<G4_RUN_PEEK>(G4_WHITE_CODES);
inline constexpr auto G4_BLACK_TABLE = g4DecodingTable<G4_RUN_PEEK>(G4_BLACK_CODES);
// The run code words of at most 9 bits (the likely ones), for a first look in a table small
// enough to stay in the cache; the others are looked up in the tables above.
inline constexpr int32_t G4_SHORT_RUN_PEEK = 9;
inline constexpr auto G4_SHORT_WHITE_TABLE = g4DecodingTable<G4_SHORT_RUN_PEEK>(G4_WHITE_CODES);
inline constexpr auto G4_SHORT_BLACK_TABLE = g4DecodingTable<G4_SHORT_RUN_PEEK>(G4_BLACK_CODES);
static_assert(G4_MODE_TABLE[0x40].symbol == MODE_VERTICAL_ZERO && G4_MODE_TABLE[0x40].length == 1);
static_assert(G4_MODE_TABLE[0x01].length == 0); // 0000001: the extensions, not a mode
static_assert(G4_WHITE_TABLE[0].length == 0 && G4_BLACK_TABLE[0].length == 0);

} // namespace kevo
