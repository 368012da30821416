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

// A colour as red, green and blue, 0..255.
struct Colour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
};
inline constexpr Colour WHITE{0xFF, 0xFF, 0xFF};
inline constexpr Colour BLACK{0x00, 0x00, 0x00};

// The resolution as the input records it, where that is no whole number of dots per inch: the
// values in the input's own unit ("pixels per metre") and in dpi.
struct RecordedResolution {
    double x = 0, y = 0;
    const char* unit = "dpi";
    double xDpi = 0, yDpi = 0;
};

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
    // The page's colours where bit 0 and bit 1 are (paper and ink: the darker is 1), as the input
    // has them; black and white where it held more than two (made bi-level by a threshold).
    Colour colours[2] = {WHITE, BLACK};
    bool manyColours = false;
    // Set where the input's resolution was rounded to whole dots per inch.
    std::optional<RecordedResolution> roundedResolution;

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

// Whole dots per inch for a resolution of `dpi`: rounded, and nothing where that leaves 1..1e9.
std::optional<int32_t> wholeDpi(double dpi);
// True where rounding `dpi` to whole dots per inch changes it by more than a unit's own
// rounding does (a PNG's pixels per metre are 0.0254 dpi apart): 203.2, not 299.9994.
bool roundsAway(double dpi);
// The warning for a rounded resolution: both values, as the input records them and as kept.
std::string roundedResolutionWarning(const RecordedResolution& resolution);

} // namespace kevo_tool
