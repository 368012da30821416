// The format guarded without the corpus: pages made here, whose saved bytes are pinned by their
// SHA-256 (what sha256sum prints). The pins were taken from a build that saved every page of the
// corpus to its file in kevo/, an independent implementation's save, byte for byte
// (Save.CorpusPagesMatchTheReferenceFiles passed with KEVO_REQUIRE_CORPUS=1), so they carry the
// corpus's verdict into every checkout: a change that alters one coded bit (a model's halving
// rounded otherwise, a mode chosen in another order, a header field) fails here, with the
// corpus or without it. Loading the pinned bytes gives the pages back.
//
// The pages are made with std::mt19937's raw numbers only: its sequence is fixed by the
// standard, unlike the distributions, which each library may implement its own way.
#include <kevo/filter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "coder/frequency_model.h"
#include "rows/mode_symbols.h"
#include "support/filter_hosts.h"
#include "support/instrumented_kernel.h"
#include "support/kernel_test.h"
#include "support/known_rows.h"
#include "support/sha256.h"
#include "support/test_support.h"

namespace {

using testing_support::Image;
using testing_support::LoadHost;
using testing_support::Pixels;
using testing_support::SaveHost;

// A page drawn a pixel row at a time.
Image packed(const std::vector<Pixels>& rows, int32_t width) {
    Image image = testing_support::blankImage(width, static_cast<int32_t>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) {
        uint8_t* row = image.bits.data() + y * static_cast<size_t>(image.rowBytes());
        for (int32_t x = 0; x < width; ++x)
            if (rows[y][static_cast<size_t>(x)]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return image;
}

uint32_t below(std::mt19937& rng, uint32_t n) { return rng() % n; }

// Lines of "words" of glyphs made of stems, bars and bowls, as on a typed page: short runs,
// edges that stay put or move by a pixel or two from row to row, blank rows between lines.
Image textLike(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Pixels> rows(static_cast<size_t>(height), Pixels(static_cast<size_t>(width), 0));
    auto dot = [&](int32_t x, int32_t y) {
        if (x >= 0 && x < width && y >= 0 && y < height) rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = 1;
    };
    const int32_t lineHeight = 22;
    for (int32_t top = 12; top + lineHeight < height; top += lineHeight + 10) {
        int32_t x = 40 + static_cast<int32_t>(below(rng, 20));
        while (x < width - 60) {
            const int32_t letters = 1 + static_cast<int32_t>(below(rng, 9));
            for (int32_t l = 0; l < letters && x < width - 60; ++l) {
                const int32_t w = 6 + static_cast<int32_t>(below(rng, 7));
                const int32_t ascent = below(rng, 3) == 0 ? 0 : 6; // a tall letter or a short one
                const int32_t base = top + 16;
                const uint32_t shape = below(rng, 4);
                for (int32_t y = top + ascent; y < base; ++y) {
                    if (shape == 0 || shape == 2) dot(x, y), dot(x + 1, y);                 // stem
                    if (shape == 2 || shape == 3) dot(x + w - 2, y), dot(x + w - 1, y);     // right stem
                    if (shape == 1 && (y - top) % 9 < 2)
                        for (int32_t i = 0; i < w; ++i) dot(x + i, y);                      // bars
                    if (shape == 3 && (y == top + ascent || y == base - 1))
                        for (int32_t i = 0; i < w; ++i) dot(x + i, y);                      // bowl
                }
                if (below(rng, 6) == 0)
                    for (int32_t y = base; y < base + 5; ++y) dot(x + 1, y), dot(x + 2, y); // descender
                x += w + 2 + static_cast<int32_t>(below(rng, 2));
            }
            x += 8 + static_cast<int32_t>(below(rng, 12));
        }
    }
    return packed(rows, width);
}

// Every pixel on or off at random: runs of one or two pixels, every mode.
Image noise(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Pixels> rows(static_cast<size_t>(height), Pixels(static_cast<size_t>(width), 0));
    for (auto& row : rows)
        for (auto& pixel : row) pixel = static_cast<uint8_t>(rng() & 1);
    return packed(rows, width);
}

// The widest page, of runs up to its whole width (make-up symbols of 2560 in a row), rows that
// repeat, and rows all white and all black.
Image longRuns(int32_t height, uint32_t seed) {
    const int32_t width = MAX_WIDTH;
    std::mt19937 rng(seed);
    std::vector<Pixels> rows(static_cast<size_t>(height), Pixels(static_cast<size_t>(width), 0));
    for (int32_t y = 0; y < height; ++y) {
        Pixels& row = rows[static_cast<size_t>(y)];
        const uint32_t kind = below(rng, 5);
        if (kind == 0 && y > 0) {
            row = rows[static_cast<size_t>(y - 1)];
        } else if (kind == 1) {
            std::fill(row.begin(), row.end(), static_cast<uint8_t>(y & 1));
        } else {
            uint8_t colour = static_cast<uint8_t>(rng() & 1);
            for (int32_t x = 0; x < width; colour ^= 1) {
                const int32_t run = 1 + static_cast<int32_t>(below(rng, kind == 2 ? 12000 : 3000));
                const int32_t end = std::min(width, x + run);
                std::fill(row.begin() + x, row.begin() + end, colour);
                x = end;
            }
        }
    }
    return packed(rows, width);
}

// Rows rebuilt from modes as a decoder rebuilds them, each mode chosen among those that can come
// next as the one that has followed the mode before it least often (ties drawn at random), so
// that all 81 orders of two modes come about equally often: with short runs, every one of the
// 81 mode models, and both run-length models, takes enough symbols to halve its counts on a
// page of a few megapixels. (The encoder may code a few of the modes otherwise.)
Image modesInEveryOrder(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::array<std::array<uint32_t, kevo::MODE_SYMBOLS>, kevo::MODE_SYMBOLS> followed{};
    int32_t last = kevo::INITIAL_MODE;
    std::vector<Pixels> rows;
    Pixels reference(static_cast<size_t>(width), 0);
    auto at = [&](int32_t x) { return x < 0 ? uint8_t{0} : reference[static_cast<size_t>(x)]; };
    // The first change of the reference row to the colour `to` at `from` or right of it, or the width.
    auto changeTo = [&](int32_t from, uint8_t to) {
        int32_t x = std::max(from, 0);
        while (x < width && !(at(x) == to && at(x - 1) != to)) ++x;
        return x;
    };
    for (int32_t y = 0; y < height; ++y) {
        Pixels row(static_cast<size_t>(width), 0);
        int32_t a0 = 0;
        uint8_t colour = 0;
        bool start = true;
        while (a0 < width) {
            const int32_t b1 = changeTo(start ? 0 : a0 + 1, static_cast<uint8_t>(1 - colour));
            const int32_t b2 = b1 < width ? changeTo(b1 + 1, colour) : width;
            const int32_t lowest = start ? a0 : a0 + 1; // the least a1
            // A horizontal mode's a1: up to 8 pixels on, more than 3 from b1, not past b2; its a2
            // up to 6 pixels after that, and not past b2 where there is room.
            const int32_t h1 = lowest + static_cast<int32_t>(below(rng, 8));
            const int32_t h2 = std::min({width, h1 + 1 + static_cast<int32_t>(below(rng, 6)), std::max(h1 + 1, b2)});
            const bool horizontal = h1 <= std::min(b2, width) && std::abs(h1 - b1) > 3;
            auto a1Of = [&](int32_t mode) { return b1 + kevo::MODE_VERTICAL_ZERO - mode; };
            auto possible = [&](int32_t mode) {
                if (mode == kevo::MODE_HORIZONTAL) return horizontal;
                if (mode == kevo::MODE_PASS) return b2 < width;
                return a1Of(mode) >= lowest && a1Of(mode) <= std::min(b2, width);
            };
            int32_t mode = kevo::MODE_VERTICAL_ZERO; // always possible
            if (horizontal && b1 - a0 > 10 && a0 < width - 30) {
                mode = kevo::MODE_HORIZONTAL; // no reference change for a while: keep the runs short
            } else {
                const int32_t first = static_cast<int32_t>(below(rng, kevo::MODE_SYMBOLS));
                for (int32_t i = 0; i < kevo::MODE_SYMBOLS; ++i) {
                    const int32_t m = (first + i) % kevo::MODE_SYMBOLS;
                    if (possible(m) && followed[static_cast<size_t>(last)][static_cast<size_t>(m)] <
                                           followed[static_cast<size_t>(last)][static_cast<size_t>(mode)])
                        mode = m;
                }
            }
            ++followed[static_cast<size_t>(last)][static_cast<size_t>(mode)];
            last = mode;
            start = false;
            if (mode == kevo::MODE_PASS) {
                std::fill(row.begin() + a0, row.begin() + b2, colour);
                a0 = b2;
            } else if (mode == kevo::MODE_HORIZONTAL) {
                std::fill(row.begin() + a0, row.begin() + h1, colour);
                std::fill(row.begin() + h1, row.begin() + h2, static_cast<uint8_t>(1 - colour));
                a0 = h2;
            } else {
                std::fill(row.begin() + a0, row.begin() + a1Of(mode), colour);
                colour ^= 1;
                a0 = a1Of(mode);
            }
        }
        rows.push_back(row);
        reference = std::move(row);
    }
    return packed(rows, width);
}

struct PinnedPage {
    const char* what;
    std::function<Image()> make;
    int32_t xResolution;
    int32_t yResolution;
    int32_t orientation;
    std::array<uint8_t, 6> colours; // entry 0, entry 1: red, green, blue
    size_t size;                    // of the saved file
    const char* sha256;             // of the saved file
};

constexpr std::array<uint8_t, 6> WHITE_BLACK = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 6> BLACK_WHITE = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};

const std::vector<PinnedPage>& pinnedPages() {
    static const std::vector<PinnedPage> table = {
        {"text", [] { return textLike(1728, 600, 1); }, 204, 196, 0, WHITE_BLACK, 6468,
         "dbc9f33e49ccffc88b6e02cf788387eb897e83a4642fe791f355e26246bba89f"},
        {"text, bottom-up", [] { return textLike(851, 300, 2); }, 300, 300, 2, WHITE_BLACK, 1625,
         "a0b767c736d2fd326f0d43b6c9e546ba671e58b8e0d2a5009570c47bd7629546"},
        {"noise, black and white swapped", [] { return noise(1001, 301, 3); }, 72, 72, 0, BLACK_WHITE, 55884,
         "c8eccc4384674e7446e781993fe9a89323cff813fe582c9f63860bf72d631a28"},
        {"long runs, coloured palette", [] { return longRuns(48, 4); }, 600, 1200, 0,
         {0x12, 0x34, 0x56, 0xFE, 0xDC, 0xBA}, 1207, "609a3f14c36f0931da6a4acc5d6db22e654a36dc988f36fbb9b919eaa09d981e"},
        {"modes in every order, every model halved", [] { return modesInEveryOrder(4096, 5000, 5); }, 400, 400, 0,
         WHITE_BLACK, 1718286, "7eacd422932852985f139a37683260f5049eee79f0521216d4f47abbd3d5b47f"},
    };
    return table;
}

class PinnedPages : public testing_support::KernelTest {};

// Each page saves to its pinned bytes, and those bytes load back as the page with its header.
TEST_F(PinnedPages, SaveToTheirPinnedBytesAndLoadBack) {
    for (const PinnedPage& pin : pinnedPages()) {
        SCOPED_TRACE(pin.what);
        const Image image = pin.make();
        kernel::reset();
        SaveHost saver("pinned.kevo", image);
        saver.bitmap.xResolution = pin.xResolution;
        saver.bitmap.yResolution = pin.yResolution;
        saver.bitmap.orientation = pin.orientation;
        std::memcpy(saver.palette + 8, pin.colours.data(), 3);
        std::memcpy(saver.palette + 12, pin.colours.data() + 3, 3);
        ASSERT_EQ(saver.save(), STATUS_OK);
        const std::vector<uint8_t> saved = kernel::file("pinned.kevo").value();
        EXPECT_EQ(saved.size(), pin.size);
        EXPECT_EQ(testing_support::sha256Hex(saved), pin.sha256);

        LoadHost loader("pinned.kevo", image.width, image.height, 65536);
        loader.keepRuns = false;
        loader.keepImage = true;
        loader.canonical = true;
        ASSERT_EQ(loader.load(), STATUS_OK);
        EXPECT_TRUE(loader.broken.empty()) << loader.broken.front();
        EXPECT_TRUE(loader.image.bits == testing_support::withoutPadding(image));
        EXPECT_EQ(loader.bitmap.xResolution, pin.xResolution);
        EXPECT_EQ(loader.bitmap.yResolution, pin.yResolution);
        EXPECT_EQ(loader.bitmap.orientation, pin.orientation);
        expectClean(pin.what);
    }
}

// The last page does what its name says: the format's own definition of the symbols (the
// pixel-by-pixel reference encoder) counts, in every model, more symbols than the model takes
// before its total reaches the limit and its counts are halved.
TEST_F(PinnedPages, TheLongPageHalvesEveryModel) {
    const Image image = pinnedPages().back().make();
    std::vector<Pixels> rows;
    for (int32_t y = 0; y < image.height; ++y)
        rows.push_back(testing_support::pixelsOf(image.width,
                                                 {image.row(y), image.row(y) + image.rowBytes()}));
    testing_support::ReferenceEncoder encoder;
    encoder.rows(rows);
    std::array<int64_t, kevo::MODEL_COUNT> counted{};
    for (const auto& pair : encoder.pairs) ++counted[static_cast<size_t>(pair.slot)];
    for (int32_t slot = 0; slot < kevo::MODEL_COUNT; ++slot) {
        const int64_t alphabet = slot < kevo::MODE_MODELS ? kevo::MODE_SYMBOLS : kevo::RUN_SYMBOLS;
        EXPECT_GT(counted[static_cast<size_t>(slot)] + alphabet, int64_t{kevo::FREQ_LIMIT}) << "model " << slot;
    }
}

} // namespace
