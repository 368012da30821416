// The engine's in-memory bi-level image.
#pragma once

#include <kevo/filter.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"

namespace kevo_tool {

// Packed rows: pixel i of a row in bit 7 - i % 8 of byte i / 8, 1 = black.
struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    std::optional<int32_t> xResolution; // dots per inch, when the source records one
    std::optional<int32_t> yResolution;
    std::vector<uint8_t> bits;
    // What the reader saw beyond this image: the pages of the file, and whether more images
    // follow (a concatenated PBM).
    int sourcePages = 1;
    bool moreImagesFollow = false;
    bool trailingData = false; // a TIFF or PNG file goes on past what the image holds
    // The orientation to record: 2 for rows stored bottom-up, else 0. A TIFF orientation that
    // the format cannot record (mirrored or turned) stays here, its rows taken as stored.
    int32_t orientation = 0;
    std::optional<int> unrecordedOrientation;

    static size_t rowBytesFor(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }
    size_t rowBytes() const { return rowBytesFor(width); }
    uint8_t* row(int32_t y) { return bits.data() + static_cast<size_t>(y) * rowBytes(); }
    const uint8_t* row(int32_t y) const { return bits.data() + static_cast<size_t>(y) * rowBytes(); }
    void allocate(int32_t w, int32_t h) {
        width = w;
        height = h;
        bits.assign(rowBytes() * static_cast<size_t>(h), 0);
    }
};

// The resolution recorded for an input that has none.
inline constexpr int32_t DEFAULT_RESOLUTION = 300;

// Throws unless the format can hold (MAX_WIDTH x MAX_HEIGHT) a width x height image; called by the readers before they
// allocate, so that a huge header is refused at once.
void requireStorableSize(int64_t width, int64_t height);

// Inverts every bit of a packed buffer.
void invertBits(uint8_t* bytes, size_t count);

} // namespace kevo_tool
