// The 28-byte file header, built and parsed byte by byte (little-endian), never by casting a
// record onto the bytes.
#pragma once

#include <cstdint>
#include <span>

namespace kevo {

inline constexpr int32_t HEADER_SIZE = 28;
inline constexpr int32_t PROBE_SIZE = 18;
inline constexpr uint32_t HEADER_MAGIC = 0x58564251; // "QBVX" read as a little-endian uint32
inline constexpr uint32_t FLAGS_WRITTEN = 0x01;
inline constexpr uint32_t FLAG_ORIENTED = 0x40;
inline constexpr uint32_t FLAGS_ORIENTATION_MASK = 0xF0;

// What the header describes, with the 16-bit fields widened with zeros.
struct FileHeader {
    uint32_t magic;
    uint32_t flags;
    uint32_t bitsPerPixel;
    uint32_t width;
    uint32_t height;
    uint32_t xResolution;
    uint32_t yResolution;
    uint32_t colourCount;
    uint8_t palette0[4];
    uint8_t palette1[4];
};

// The header the save driver writes: magic, flags 0x01 or 0x41, one bit per pixel, the low 16
// bits of the geometry, two colours taken from bytes 8..10 and 12..14 of the host's palette data.
FileHeader makeFileHeader(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                          int32_t orientation, const uint8_t* paletteData);

void writeFileHeader(const FileHeader& header, std::span<uint8_t, HEADER_SIZE> bytes);

// Parses the first PROBE_SIZE bytes (the palette entries are left zero) or all HEADER_SIZE.
FileHeader readFileHeader(std::span<const uint8_t> bytes);

// The orientation that readers report for the header's flags: 2 if any of bits 4..7 is set.
constexpr int32_t orientationOf(uint32_t flags) { return (flags & FLAGS_ORIENTATION_MASK) ? 2 : 0; }

} // namespace kevo
