/*
 * Checks the 28-byte file header in both directions: header values are made from page geometry and
 * palette data, written to bytes, and read back or compared with literal bytes. Tests that go
 * through the writer share one helper and one palette, while the parsing test supplies its own
 * bytes, so a mistake made alike in writer and reader still shows. The orientation tests work on
 * the flags word, which holds less than the caller passed in.
 */
#include "filter/file_header.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kevo {
namespace {

std::vector<uint8_t> headerBytes(const FileHeader& header) {
    std::array<uint8_t, HEADER_SIZE> bytes{};
    writeFileHeader(header, bytes);
    return {bytes.begin(), bytes.end()};
}

// Palette data whose colour bytes are black at 8..10 and white at 12..14; bytes 11 and 15
// carry junk that must never reach the file.
std::array<uint8_t, 16> paletteData() {
    return {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0x00, 0x00, 0xAB, 0xFF, 0xFF, 0xFF, 0xCD};
}

// All numbers are stored low byte first: 300 is 0x012C and appears as 0x2C, 0x01. The fourth byte
// of both palette entries comes out as 0, not as 0xAB or 0xCD.
TEST(FileHeader, A100By50PageAt300DpiGivesTheseBytes) {
    const auto palette = paletteData();
    const std::vector<uint8_t> expected = {'Q', 'B', 'V', 'X', 0x01, 0, 0, 0, 0x01, 0, 0x64, 0, 0x32, 0,
                                           0x2C, 0x01, 0x2C, 0x01, 0x02, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(headerBytes(makeFileHeader(100, 50, 300, 300, 0, palette.data())), expected);
}

// The value itself is not kept: 7, -1 and 2 all give flags 0x41 and read back as 2.
TEST(FileHeader, AnyOrientationIsSavedAsBit0x40) {
    const auto palette = paletteData();
    for (int32_t orientation : {7, -1, 2}) {
        const auto bytes = headerBytes(makeFileHeader(100, 50, 300, 300, orientation, palette.data()));
        EXPECT_EQ(bytes[4], 0x41);
        EXPECT_EQ(orientationOf(readFileHeader(bytes).flags), 2);
    }
}

// Larger values are cut, not refused: 0x12345 becomes 0x2345, and -1 becomes 0xFFFF.
TEST(FileHeader, GeometryKeepsItsLow16Bits) {
    const auto palette = paletteData();
    const auto header = readFileHeader(headerBytes(makeFileHeader(0x12345, 0x10001, 70000, -1, 0, palette.data())));
    EXPECT_EQ(header.width, 0x2345u);
    EXPECT_EQ(header.height, 1u);
    EXPECT_EQ(header.xResolution, 70000u & 0xFFFF);
    EXPECT_EQ(header.yResolution, 0xFFFFu);
}

TEST(FileHeader, OrientationComesFromBits4To7Only) {
    for (uint32_t flags : {0x10u, 0x80u, 0x41u, 0xF0u}) EXPECT_EQ(orientationOf(flags), 2) << flags;
    for (uint32_t flags : {0x0Fu, 0x01u, 0x100u, 0u}) EXPECT_EQ(orientationOf(flags), 0) << flags;
}

// The bytes within most fields differ, so a swapped order shows; height 0x8001 must stay positive.
TEST(FileHeader, ParsesEveryFieldLittleEndian) {
    const std::vector<uint8_t> bytes = {'Q', 'B', 'V', 'X', 0x78, 0x56, 0x34, 0x12, 0x18, 0, 0xFF, 0xFF, 0x01, 0x80,
                                        0x34, 0x12, 0x00, 0x01, 0x07, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    const FileHeader header = readFileHeader(bytes);
    EXPECT_EQ(header.magic, HEADER_MAGIC);
    EXPECT_EQ(header.flags, 0x12345678u);
    EXPECT_EQ(header.bitsPerPixel, 24u);
    EXPECT_EQ(header.width, 65535u);
    EXPECT_EQ(header.height, 0x8001u);
    EXPECT_EQ(header.xResolution, 0x1234u);
    EXPECT_EQ(header.yResolution, 0x100u);
    EXPECT_EQ(header.colourCount, 7u);
    EXPECT_EQ(std::vector<uint8_t>(header.palette0, header.palette0 + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(header.palette1, header.palette1 + 4), (std::vector<uint8_t>{5, 6, 7, 8}));
}

} // namespace
} // namespace kevo
