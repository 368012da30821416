// The viewer's calls into the codec: flat functions on numbers and pointers into the
// WebAssembly memory, so that the worker's script never needs the layout of a C record. Pixels
// for the canvas are RGBA, one 32-bit word per pixel in the byte order R, G, B, A.
#include <kevo/kevo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#define KEVO_WEB_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

// What kevoWebProbe writes: width, height, x and y resolution, orientation, colour 0, colour 1
// (each colour as 0xRRGGBB).
constexpr size_t kProbeFields = 7;

constexpr uint32_t opaque(uint32_t red, uint32_t green, uint32_t blue) {
    return red | green << 8 | blue << 16 | 0xFF000000u;
}
static_assert(opaque(0x12, 0x34, 0x56) == 0xFF563412u);

constexpr uint32_t rgbOf(const uint8_t (&colour)[3]) {
    return static_cast<uint32_t>(colour[0]) << 16 | static_cast<uint32_t>(colour[1]) << 8 | colour[2];
}

constexpr size_t rowBytesOf(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }

// One packed row as canvas pixels: colour 0 for a 0-bit, colour 1 for a 1-bit.
inline void expandRow(const uint8_t* packed, std::span<uint32_t> out, uint32_t colour0, uint32_t colour1) {
    const uint32_t differ = colour0 ^ colour1;
    const size_t width = out.size();
    for (size_t x = 0; x < width; ++x) {
        const uint32_t bit = (packed[x >> 3] >> (7 - (x & 7))) & 1u;
        out[x] = colour0 ^ (differ & (0u - bit));
    }
}

struct CanvasRows {
    uint32_t* pixels;
    size_t width;
    uint32_t colour0;
    uint32_t colour1;
};

int putCanvasRow(void* user, int32_t row, const uint8_t* packed, size_t) {
    const auto* canvas = static_cast<const CanvasRows*>(user);
    expandRow(packed, {canvas->pixels + static_cast<size_t>(row) * canvas->width, canvas->width}, canvas->colour0,
              canvas->colour1);
    return 0;
}

uint32_t canvasColour(const uint8_t (&colour)[3]) { return opaque(colour[0], colour[1], colour[2]); }

// Brightness of an RGBA pixel as the kevo tool measures a PNG's: the grey level of a grey
// picture as it is, a colour picture's pixels by their luma (which for r = g = b is not always
// exactly the level), a translucent pixel as if laid on white.
inline double brightness(const uint8_t* pixel, bool colourPicture) {
    const double value = colourPicture ? 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2]
                                       : static_cast<double>(pixel[0]);
    if (pixel[3] == 255) return value;
    const double alpha = pixel[3] / 255.0;
    return value * alpha + 255.0 * (1.0 - alpha);
}

} // namespace

// Describes a KEVO file; fields gets kProbeFields numbers (see above).
KEVO_WEB_EXPORT int kevoWebProbe(const uint8_t* data, size_t size, int32_t* fields) {
    KevoInfo info{};
    const int status = kevoProbe(data, size, &info);
    if (status != KEVO_OK) return status;
    const int32_t values[kProbeFields] = {info.width,       info.height,
                                          info.xResolution, info.yResolution,
                                          info.orientation, static_cast<int32_t>(rgbOf(info.palette[0])),
                                          static_cast<int32_t>(rgbOf(info.palette[1]))};
    std::copy(std::begin(values), std::end(values), fields);
    return KEVO_OK;
}

// Decodes a KEVO file into width x height canvas pixels in its palette's colours. Rows that a
// damaged or truncated stream leaves undecoded are colour 0; *rowsDecoded counts the good ones.
KEVO_WEB_EXPORT int kevoWebDecode(const uint8_t* data, size_t size, uint32_t* pixels, size_t pixelCount,
                                  int32_t* rowsDecoded) {
    *rowsDecoded = 0;
    KevoInfo info{};
    const int status = kevoProbe(data, size, &info);
    if (status != KEVO_OK) return status;
    if (info.width <= 0 || info.height <= 0) return KEVO_OK;
    const size_t width = static_cast<size_t>(info.width);
    if (pixelCount / width < static_cast<size_t>(info.height)) return KEVO_ERROR_BUFFER_TOO_SMALL;
    CanvasRows canvas{pixels, width, canvasColour(info.palette[0]), canvasColour(info.palette[1])};
    std::fill(pixels, pixels + width * static_cast<size_t>(info.height), canvas.colour0);
    return kevoDecodeRows(data, size, putCanvasRow, &canvas, nullptr, rowsDecoded);
}

// Packed rows ((width + 7) / 8 bytes each) as canvas pixels, 0 white and 1 black.
KEVO_WEB_EXPORT void kevoWebExpand(const uint8_t* packed, int32_t width, int32_t height, uint32_t* pixels) {
    const size_t rowBytes = rowBytesOf(width);
    for (int32_t y = 0; y < height; ++y)
        expandRow(packed + static_cast<size_t>(y) * rowBytes,
                  {pixels + static_cast<size_t>(y) * static_cast<size_t>(width), static_cast<size_t>(width)},
                  opaque(255, 255, 255), opaque(0, 0, 0));
}

// Makes RGBA pixels bi-level: a pixel darker than `threshold` (0 to 256) becomes a 1-bit.
// `colourPicture` is non-zero when the pixels came from a colour picture, zero for grey.
KEVO_WEB_EXPORT void kevoWebThreshold(const uint8_t* rgba, int32_t width, int32_t height, int32_t threshold,
                                      int32_t colourPicture, uint8_t* packed) {
    const size_t rowBytes = rowBytesOf(width);
    const double limit = threshold;
    std::fill(packed, packed + rowBytes * static_cast<size_t>(height), uint8_t{0});
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* pixel = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        uint8_t* row = packed + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < width; ++x, pixel += 4)
            if (brightness(pixel, colourPicture != 0) < limit) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
    }
}

// Encodes packed rows with the default palette (0 white, 1 black) at the given resolution;
// *out is released with kevoFree.
KEVO_WEB_EXPORT int kevoWebEncode(const uint8_t* packed, int32_t width, int32_t height, int32_t xResolution,
                                  int32_t yResolution, uint8_t** out, size_t* outSize) {
    KevoSettings settings;
    kevoDefaultSettings(&settings);
    settings.xResolution = xResolution;
    settings.yResolution = yResolution;
    return kevoEncode(packed, rowBytesOf(width), width, height, &settings, out, outSize);
}
