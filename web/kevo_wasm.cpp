// The codec's calls for JavaScript (kevo_codec.js): flat functions on numbers and pointers into
// the WebAssembly memory, so that the script never needs the layout of a C record. Pixels stay
// packed, as the C API gives them; the viewer expands only what it shows.
#include <kevo/kevo.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <wasm_simd128.h>

#include "luminance.h"

#define KEVO_WEB_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

// What kevoWebProbe writes: whether the header was read (0 or 1), width, height, x and y
// resolution, orientation, colour 0, colour 1 (each colour as 0xRRGGBB).
constexpr size_t PROBE_FIELDS = 8;

// The settings kevoWebEncode takes: x and y resolution, orientation, colour 0, colour 1.
constexpr size_t ENCODE_FIELDS = 5;

// The header's size, resolution and flags fields end here: a file cut shorter says nothing.
constexpr size_t HEADER_FACTS_SIZE = 18;

// An overview pixel counts the 1-bits of an 8 x 8 block: one packed byte of eight rows.
constexpr int32_t OVERVIEW_BLOCK = 8;

constexpr uint32_t rgbOf(const uint8_t (&colour)[3]) {
    return static_cast<uint32_t>(colour[0]) << 16 | static_cast<uint32_t>(colour[1]) << 8 | colour[2];
}

constexpr void setRgb(uint8_t (&colour)[3], uint32_t rgb) {
    colour[0] = static_cast<uint8_t>(rgb >> 16);
    colour[1] = static_cast<uint8_t>(rgb >> 8);
    colour[2] = static_cast<uint8_t>(rgb);
}

constexpr size_t rowBytesOf(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }

// Brightness of an RGBA pixel as the kevo tool measures a PNG's: the grey level of a grey
// picture as it is, a colour picture's pixels by their luma (which for r = g = b is not always
// exactly the level), a translucent pixel as if laid on white.
// The rule is the image library's (engine/imageio/luminance.h).
inline double brightness(const uint8_t* pixel, bool colourPicture) {
    const double value = colourPicture ? kevo_tool::luminance(pixel[0], pixel[1], pixel[2]) : static_cast<double>(pixel[0]);
    return kevo_tool::overWhite(value, pixel[3] / 255.0);
}

} // namespace

// Describes a KEVO file into PROBE_FIELDS numbers (see above). The header's fields are written
// whenever it was read, also when the status is a failure (a page too wide, a stream cut
// short), so that a refused page can still say what it claims to be.
KEVO_WEB_EXPORT int kevoWebProbe(const uint8_t* data, size_t size, int32_t* fields) {
    KevoInfo info{};
    const int status = kevoProbe(data, size, &info);
    const bool read = status != KEVO_ERROR_NOT_KEVO && size >= HEADER_FACTS_SIZE;
    const int32_t values[PROBE_FIELDS] = {read ? 1 : 0,
                                          info.width,
                                          info.height,
                                          info.xResolution,
                                          info.yResolution,
                                          info.orientation,
                                          static_cast<int32_t>(rgbOf(info.palette[0])),
                                          static_cast<int32_t>(rgbOf(info.palette[1]))};
    std::copy(std::begin(values), std::end(values), fields);
    return status;
}

// Takes `count` decoded rows, the first of them row `first`, from `rows` (rowBytes each).
extern "C" void kevoWebTakeRows(const uint8_t* rows, int32_t first, int32_t count);

namespace {

// Rows on their way to JavaScript: runs of consecutive rows with ink, gathered into a band.
// Rows of nothing but 0-bits are not sent: the rows they go into start as colour 0.
struct Band {
    uint8_t* rows;
    size_t rowBytes;
    int32_t capacity; // rows the band holds
    int32_t first = 0;
    int32_t count = 0;
};

void flush(Band& band) {
    if (band.count > 0) kevoWebTakeRows(band.rows, band.first, band.count);
    band.count = 0;
}

// Rows are looked at a vector (16 bytes) at a time, their ends a byte at a time.
constexpr size_t VECTOR = sizeof(v128_t);

inline bool isBlank(const uint8_t* row, size_t rowBytes) {
    constexpr size_t STEP = 4 * VECTOR; // one test for four vectors
    size_t i = 0;
    for (; i + STEP <= rowBytes; i += STEP) {
        const v128_t bits = wasm_v128_or(wasm_v128_or(wasm_v128_load(row + i), wasm_v128_load(row + i + VECTOR)),
                                         wasm_v128_or(wasm_v128_load(row + i + 2 * VECTOR), wasm_v128_load(row + i + 3 * VECTOR)));
        if (wasm_v128_any_true(bits)) return false;
    }
    return std::all_of(row + i, row + rowBytes, [](uint8_t byte) { return byte == 0; });
}

// The first overview as it is made: only the block rows that get ink are written (zeroed when
// their first row with ink comes), and `inked` (a byte per block row, zeroed beforehand) says
// which they are. Blank parts of a page cost nothing here nor in the overviews after it.
struct Overview {
    uint8_t* counts; // null for none
    uint8_t* inked;
    size_t rowBytes;
};

// Adds a row with ink to its block of the overview (a block holds at most 64 pixels, so a count
// stays within its byte).
inline void countRow(const Overview& overview, int32_t row, const uint8_t* packed) {
    const auto block = static_cast<size_t>(row / OVERVIEW_BLOCK);
    uint8_t* counts = overview.counts + block * overview.rowBytes;
    if (overview.inked[block] == 0) {
        std::fill(counts, counts + overview.rowBytes, uint8_t{0});
        overview.inked[block] = 1;
    }
    size_t i = 0;
    for (; i + VECTOR <= overview.rowBytes; i += VECTOR)
        wasm_v128_store(counts + i, wasm_i8x16_add(wasm_v128_load(counts + i), wasm_i8x16_popcnt(wasm_v128_load(packed + i))));
    for (; i < overview.rowBytes; ++i) counts[i] = static_cast<uint8_t>(counts[i] + std::popcount(packed[i]));
}

struct Decoding {
    Band band;
    Overview overview;
};

int keepRow(void* user, int32_t row, const uint8_t* packed, size_t rowBytes) {
    auto& [band, overview] = *static_cast<Decoding*>(user);
    if (isBlank(packed, rowBytes)) {
        flush(band);
        return 0;
    }
    if (overview.counts != nullptr) countRow(overview, row, packed);
    if (band.count == 0) band.first = row;
    std::copy(packed, packed + rowBytes, band.rows + static_cast<size_t>(band.count) * rowBytes);
    if (++band.count == band.capacity) flush(band);
    return 0;
}

constexpr size_t blockRowsOf(int32_t height) {
    return (static_cast<size_t>(height) + OVERVIEW_BLOCK - 1) / OVERVIEW_BLOCK;
}

} // namespace

// Decodes, handing the rows with ink to kevoWebTakeRows through `band` (bandRows rows of
// (width + 7) / 8 bytes); the caller's rows start as colour 0, so that rows never sent (blank,
// or never decoded from a damaged or truncated stream) need nothing. With `overview` (else
// null) the first overview (see kevoWebOverview) is made on the way, from each row while it is
// at hand, into `overview` and `inked`.
KEVO_WEB_EXPORT int kevoWebDecode(const uint8_t* data, size_t size, uint8_t* band, int32_t bandRows, uint8_t* overview,
                                  uint8_t* inked, int32_t* rowsDecoded) {
    *rowsDecoded = 0;
    KevoInfo info{};
    const int probed = kevoProbe(data, size, &info);
    if (probed != KEVO_OK) return probed;
    if (bandRows < 1) return KEVO_ERROR_INVALID_ARGUMENT;
    const size_t rowBytes = rowBytesOf(info.width);
    if (overview != nullptr) std::fill(inked, inked + blockRowsOf(info.height), uint8_t{0});
    Decoding decoding{{band, rowBytes, bandRows}, {overview, inked, rowBytes}};
    const int status = kevoDecodeRows(data, size, keepRow, &decoding, nullptr, rowsDecoded);
    flush(decoding.band);
    return status;
}

// The first overview of packed rows: one byte per 8 x 8 block, the count of its 1-bits (0 to
// 64), in rows of (width + 7) / 8 blocks; (height + 7) / 8 rows. Blocks at the right and bottom
// edges count only the pixels the page has. Only the block rows with ink are written; `inked`
// gets a byte per block row, 1 for those, 0 for the others (whose counts are all 0).
KEVO_WEB_EXPORT void kevoWebOverview(const uint8_t* packed, int32_t width, int32_t height, uint8_t* overview,
                                     uint8_t* inked) {
    const size_t rowBytes = rowBytesOf(width);
    std::fill(inked, inked + blockRowsOf(height), uint8_t{0});
    const Overview counts{overview, inked, rowBytes};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = packed + static_cast<size_t>(y) * rowBytes;
        if (!isBlank(row, rowBytes)) countRow(counts, y, row);
    }
}

// The next overview: each pixel the mean of a 2 x 2 block of `from` (width x height, values 0
// to 64), rounded; a block cut by the edge counts its missing pixels as 0. As for the first,
// only rows with ink are read and written, `fromInked` and `toInked` saying which.
KEVO_WEB_EXPORT void kevoWebReduce(const uint8_t* from, const uint8_t* fromInked, int32_t width, int32_t height,
                                   uint8_t* to, uint8_t* toInked) {
    const auto w = static_cast<size_t>(width);
    const size_t halfWidth = (w + 1) / 2;
    for (int32_t y = 0; y < height; y += 2) {
        // The rows of the pair that have ink (a row that has none counts as 0s).
        const uint8_t* upper = fromInked[y] != 0 ? from + static_cast<size_t>(y) * w : nullptr;
        const uint8_t* lower = y + 1 < height && fromInked[y + 1] != 0 ? from + static_cast<size_t>(y + 1) * w : nullptr;
        if (upper == nullptr) std::swap(upper, lower);
        toInked[y / 2] = upper != nullptr ? 1 : 0;
        if (upper == nullptr) continue;
        uint8_t* out = to + static_cast<size_t>(y / 2) * halfWidth;
        size_t x = 0;
        // Sixteen whole blocks at a time.
        const auto pairs = [&](size_t at) {
            const v128_t sums = wasm_u16x8_extadd_pairwise_u8x16(wasm_v128_load(upper + at));
            return lower != nullptr ? wasm_i16x8_add(sums, wasm_u16x8_extadd_pairwise_u8x16(wasm_v128_load(lower + at))) : sums;
        };
        const v128_t two = wasm_i16x8_splat(2);
        for (; x + VECTOR <= w / 2; x += VECTOR) {
            const v128_t left = wasm_u16x8_shr(wasm_i16x8_add(pairs(2 * x), two), 2);
            const v128_t right = wasm_u16x8_shr(wasm_i16x8_add(pairs(2 * x + VECTOR), two), 2);
            wasm_v128_store(out + x, wasm_u8x16_narrow_i16x8(left, right));
        }
        for (; x < halfWidth; ++x) {
            const size_t left = 2 * x;
            const bool right = left + 1 < w;
            unsigned sum = upper[left] + (right ? upper[left + 1] : 0u);
            if (lower != nullptr) sum += lower[left] + (right ? lower[left + 1] : 0u);
            out[x] = static_cast<uint8_t>((sum + 2) / 4);
        }
    }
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

// Encodes packed rows `stride` bytes apart with the settings of ENCODE_FIELDS numbers (see
// above); *out is released with kevoFree.
KEVO_WEB_EXPORT int kevoWebEncode(const uint8_t* packed, size_t stride, int32_t width, int32_t height,
                                  const int32_t* fields, uint8_t** out, size_t* outSize) {
    KevoSettings settings;
    kevoDefaultSettings(&settings);
    settings.xResolution = fields[0];
    settings.yResolution = fields[1];
    settings.orientation = fields[2];
    setRgb(settings.palette[0], static_cast<uint32_t>(fields[3]));
    setRgb(settings.palette[1], static_cast<uint32_t>(fields[4]));
    static_assert(ENCODE_FIELDS == 5);
    return kevoEncode(packed, stride, width, height, &settings, out, outSize);
}
