/*
 * Converts between FileHeader and its little-endian bytes through shifts, so neither host byte
 * order nor struct padding affects the file. Saving fills a record with makeFileHeader and
 * serialises it with writeFileHeader; both info and load parse with readFileHeader, whose offsets
 * must match the writer's.
 */
#include "filter/file_header.h"

namespace kevo {
namespace {

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

uint32_t get16(const uint8_t* at) { return static_cast<uint32_t>(at[0] | (at[1] << 8)); }

// Each half is already unsigned, so shifting the upper one into bit 31 cannot overflow a signed
// int.
uint32_t get32(const uint8_t* at) { return get16(at) | (get16(at + 2) << 16); }

// Wraps instead of clamping: 70000 becomes 4464 and -1 becomes 65535.
uint32_t low16(int32_t value) { return static_cast<uint32_t>(value) & 0xFFFF; }

} // namespace

FileHeader makeFileHeader(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                          int32_t orientation, const uint8_t* paletteData) {
    FileHeader header{};
    header.magic = HEADER_MAGIC;
    // Only zero or non-zero survives: an orientation of 1 is stored as 0x41, which orientationOf
    // reports as 2.
    header.flags = orientation != 0 ? FLAGS_WRITTEN | FLAG_ORIENTED : FLAGS_WRITTEN;
    header.bitsPerPixel = 1;
    header.width = low16(width);
    header.height = low16(height);
    header.xResolution = low16(xResolution);
    header.yResolution = low16(yResolution);
    header.colourCount = 2;
    // Three bytes per colour are copied; the fourth stays 0 from the initialiser above.
    for (int i = 0; i < 3; ++i) {
        header.palette0[i] = paletteData[8 + i];
        header.palette1[i] = paletteData[12 + i];
    }
    return header;
}

void writeFileHeader(const FileHeader& header, std::span<uint8_t, HEADER_SIZE> bytes) {
    uint8_t* at = bytes.data();
    put32(at + 0, header.magic);
    put32(at + 4, header.flags);
    put16(at + 8, header.bitsPerPixel);
    put16(at + 10, header.width);
    put16(at + 12, header.height);
    put16(at + 14, header.xResolution);
    put16(at + 16, header.yResolution);
    put16(at + 18, header.colourCount);
    for (int i = 0; i < 4; ++i) {
        at[20 + i] = header.palette0[i];
        at[24 + i] = header.palette1[i];
    }
}

FileHeader readFileHeader(std::span<const uint8_t> bytes) {
    FileHeader header{};
    // The caller must supply at least PROBE_SIZE bytes, since the fields up to offset 17 are read
    // without a length check.
    const uint8_t* at = bytes.data();
    header.magic = get32(at + 0);
    header.flags = get32(at + 4);
    header.bitsPerPixel = get16(at + 8);
    header.width = get16(at + 10);
    header.height = get16(at + 12);
    header.xResolution = get16(at + 14);
    header.yResolution = get16(at + 16);
    // With 18 to 27 bytes, colourCount stays 0 as well as the palettes.
    if (bytes.size() >= static_cast<size_t>(HEADER_SIZE)) {
        header.colourCount = get16(at + 18);
        for (int i = 0; i < 4; ++i) {
            header.palette0[i] = at[20 + i];
            header.palette1[i] = at[24 + i];
        }
    }
    return header;
}

} // namespace kevo
