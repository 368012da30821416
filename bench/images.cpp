/*
 * Builds packed one-bit bitmaps in memory, either from PBM files or by drawing them from fixed
 * seeds. Drawing starts from a white image and goes through a clipping rectangle fill, from which
 * frames and glyph strokes are composed. One generator is passed by reference through the drawing
 * calls, so the order of the draws is part of the result: one more or one fewer shifts everything
 * drawn after it. Padding bits are kept 0, which lets callers compare images byte for byte.
 */
#include "images.h"

#include "support/test_support.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

// xorshift64*: small, fast and the same everywhere.
struct Random {
    // Must not be 0: the shifts and xors would keep it at 0 and every output would be 0.
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    // Needs n > 0, because n is the divisor.
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
    // Both ends are included: between(3, 5) is 3 + below(3), so 3, 4 or 5.
    int32_t between(int32_t lo, int32_t hi) { return lo + below(hi - lo + 1); }
};

// The rectangle is half-open and clipped to the image, so callers may pass boxes that stick out;
// one that is empty after clipping draws nothing.
void fill(Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width);
    y1 = std::min(y1, image.height);
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = image.row(y);
        // Pixel 10 is bit 0x80 >> 2 = 0x20 of byte 1. Bits are only ever set, so overlapping
        // strokes do no harm.
        for (int32_t x = x0; x < x1; ++x) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
    }
}

// The strokes lie inside the box and overlap at its corners.
void frame(Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t stroke) {
    fill(image, x0, y0, x1, y0 + stroke);
    fill(image, x0, y1 - stroke, x1, y1);
    fill(image, x0, y0, x0 + stroke, y1);
    fill(image, x1 - stroke, y0, x1, y1);
}

// One glyph in the box x .. x + w at baseline `base` with x-height `xh`: two or three strokes.
void glyph(Image& image, Random& random, int32_t x, int32_t w, int32_t base, int32_t xh) {
    const int32_t stroke = 3;
    const int32_t top = base - xh;
    switch (random.below(7)) {
    case 0: // o
        frame(image, x, top, x + w, base, stroke);
        break;
    case 1: // l, with an ascender
        fill(image, x + w / 2 - 1, top - xh / 2, x + w / 2 + stroke - 1, base);
        break;
    case 2: // n
        fill(image, x, top, x + stroke, base);
        fill(image, x, top, x + w, top + stroke);
        fill(image, x + w - stroke, top, x + w, base);
        break;
    case 3: // e-like: box with a bar and an open side
        fill(image, x, top, x + w, top + stroke);
        fill(image, x, top + xh / 2 - 1, x + w, top + xh / 2 + 2);
        fill(image, x, base - stroke, x + w, base);
        fill(image, x, top, x + stroke, base);
        break;
    case 4: // p, with a descender
        frame(image, x, top, x + w, base, stroke);
        fill(image, x, base, x + stroke, base + xh / 2);
        break;
    case 5: // v-ish diagonal pair
        for (int32_t i = 0; i < xh; ++i) {
            // The two strokes start at the sides and close in on the middle. With w = 20 and xh =
            // 22 the last row has dx = 21 * 10 / 22 = 9, so they overlap there.
            const int32_t dx = i * (w / 2) / xh;
            fill(image, x + dx, top + i, x + dx + stroke, top + i + 1);
            fill(image, x + w - dx - stroke, top + i, x + w - dx, top + i + 1);
        }
        break;
    default: // i, with a dot
        fill(image, x + w / 2 - 1, top, x + w / 2 + stroke - 1, base);
        fill(image, x + w / 2 - 1, top - 9, x + w / 2 + stroke - 1, top - 5);
        break;
    }
}

} // namespace

Image blankImage(std::string name, int32_t width, int32_t height) {
    Image image;
    image.name = std::move(name);
    image.width = width;
    image.height = height;
    // Zero bits are white. The product is taken in size_t so that a large page does not overflow
    // 32 bits.
    image.bits.assign(static_cast<size_t>(image.rowBytes()) * static_cast<size_t>(height), 0);
    return image;
}

std::optional<Image> readPbm(const std::filesystem::path& path) {
    const auto page = testing_support::readPbm(path);
    if (!page) return std::nullopt;
    Image image = blankImage(path.stem().string(), page->width, page->height);
    image.real = true;
    // Without the padding bits, so that a decoded image compares equal byte for byte.
    image.bits = testing_support::withoutPadding(*page);
    return image;
}

std::vector<Image> readCorpus(const std::filesystem::path& folder) {
    std::vector<Image> pages;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return pages;
    std::vector<std::filesystem::path> paths;
    // Directory order is unspecified, hence the sort below. A file that readPbm rejects is left
    // out without a message.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".pbm") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths)
        if (auto page = readPbm(path)) pages.push_back(std::move(*page));
    return pages;
}

Image textPage(std::string name, int32_t width, int32_t height) {
    Image image = blankImage(std::move(name), width, height);
    Random random{0x6B65766F62656E63ULL};
    // For a width of 2480 the margin is 206, the right edge 2274 and the first baseline 266.
    const int32_t margin = width / 12;
    const int32_t right = width - margin;
    const int32_t xh = 22;     // x-height of 10 pt type at 300 dpi
    const int32_t pitch = 50;  // line pitch
    int32_t base = margin + 60;

    // A heading in bigger strokes, then a ruled box, then paragraphs.
    for (int32_t x = margin; x < margin + width / 3; x += 60) glyph(image, random, x, 44, base, 44);
    base += 2 * pitch;
    frame(image, margin, base - 40, right, base + 4 * pitch, 4);
    // One pitch below the baseline the box was placed from, so the first text lines run inside the
    // box.
    base += pitch;
    while (base + pitch < height - margin) {
        int32_t lines = random.between(3, 12);
        for (; lines > 0 && base + pitch < height - margin; --lines, base += pitch) {
            // The count runs down, so 1 is a paragraph's last line: flush left and cut short.
            // Other lines are indented by 60 with a chance of one in three.
            int32_t x = margin + (lines == 1 ? 0 : random.below(3) == 0 ? 60 : 0);
            const int32_t end = lines == 1 ? margin + random.between(width / 5, right - margin - width / 5) : right;
            while (x < end) {
                const int32_t letters = random.between(1, 9);
                // A glyph needs only its left edge before the end, so a line may overrun by less
                // than one glyph.
                for (int32_t i = 0; i < letters && x < end; ++i) {
                    const int32_t w = random.between(12, 22);
                    glyph(image, random, x, w, base, xh);
                    x += w + random.between(3, 5);
                }
                x += random.between(14, 20);
            }
        }
        base += pitch / 2; // paragraph gap
    }
    return image;
}

Image noisePage(std::string name, int32_t width, int32_t height) {
    Image image = blankImage(std::move(name), width, height);
    Random random{0x6E6F697365ULL};
    for (uint8_t& byte : image.bits) byte = static_cast<uint8_t>(random.next() >> 56);
    if (width % 8 != 0) {
        // For width % 8 = 3 the shift gives 0x1FE0, cut to 0xE0, which keeps the three used
        // pixels.
        const auto keep = static_cast<uint8_t>(0xFF << (8 - width % 8));
        for (int32_t y = 0; y < height; ++y) image.row(y)[image.rowBytes() - 1] &= keep;
    }
    return image;
}

Image tallPage(std::string name, const Image& source, int32_t height) {
    // Taking the source's width makes both row sizes equal, so whole rows can be copied. The
    // source needs at least one row.
    Image image = blankImage(std::move(name), source.width, height);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.row(y), source.row(y % source.height), static_cast<size_t>(source.rowBytes()));
    return image;
}

} // namespace bench
