// fltSave then fltLoad: random images and the corpus pages come back pixel for pixel, with
// their resolutions, orientation and colours.
#include <kevo/filter.h>
#include <kevo/kernel_extras.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/instrumented_kernel.h"
#include "support/corpus_test.h"
#include "support/filter_hosts.h"
#include "support/kernel_test.h"
#include "support/test_support.h"

namespace {

using testing_support::LoadHost;
using testing_support::SaveHost;
using testing_support::Image;

// The tests below build the images and expectRoundTrip does the checking. A failed ASSERT in it
// returns from the helper alone, so a test that loops over images goes on with the next one.
class RoundTrip : public testing_support::KernelTest {
protected:
    // Saves and loads `image`; expects the same pixels (padding bits aside) and header fields.
    void expectRoundTrip(const Image& image, const std::string& what, int32_t xRes = 300, int32_t yRes = 300,
                                int32_t orientation = 0, const uint8_t colours[6] = nullptr) {
        static const uint8_t whiteBlack[6] = {0xFF, 0xFF, 0xFF, 0, 0, 0};
        if (colours == nullptr) colours = whiteBlack;
        // One test makes many round trips, so the kernel starts afresh for each image and not just
        // for each test.
        kernel::reset();
        SaveHost saver("round.kevo", image);
        saver.bitmap.xResolution = xRes;
        saver.bitmap.yResolution = yRes;
        saver.bitmap.orientation = orientation;
        // The colours that get saved sit at bytes 8 to 10 and 12 to 14 of the host's palette.
        // Bytes 11 and 15 are left alone, and the loaded palette must hold 0 in their places.
        std::memcpy(saver.palette + 8, colours, 3);
        std::memcpy(saver.palette + 12, colours + 3, 3);
        ASSERT_EQ(saver.save(), STATUS_OK) << what;
        LoadHost loader("round.kevo", image.width, image.height, 4096);
        loader.keepRuns = false;
        loader.keepImage = true;
        ASSERT_EQ(loader.load(), STATUS_OK) << what;
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(loader.broken.empty()) << what << ": " << loader.broken.front();
        EXPECT_EQ(loader.image.height, image.height) << what;
        EXPECT_TRUE(loader.image.bits == testing_support::withoutPadding(image)) << what;
        // The file keeps 16 bits of a resolution. RandomImagesComeBackPixelForPixel goes past that
        // on purpose: 69999 comes back as 69999 - 65536 = 4463.
        EXPECT_EQ(loader.bitmap.xResolution, xRes & 0xFFFF) << what;
        EXPECT_EQ(loader.bitmap.yResolution, yRes & 0xFFFF) << what;
        // Only zero or not zero survives the trip, so an orientation of 1 also comes back as 2.
        EXPECT_EQ(loader.bitmap.orientation, orientation != 0 ? 2 : 0) << what;
        const HostPalette* palette = hostPaletteOf(loader.bitmap.palette);
        const uint8_t entries[8] = {colours[0], colours[1], colours[2], 0, colours[3], colours[4], colours[5], 0};
        EXPECT_EQ(0, std::memcmp(palette->entries, entries, 8)) << what;
        expectClean(what);
    }
};

// Random images: widths from 0 to about 3000, mostly not multiples of 8, random padding bits,
// densities from sparse to noise, rows that repeat, shift by a few pixels, or are new.
TEST_F(RoundTrip, RandomImagesComeBackPixelForPixel) {
    // The fixed seed lets the image number in a failure message lead back to the same image on the
    // next run.
    std::mt19937 rng(31337);
    for (int n = 0; n < 250; ++n) {
        Image image;
        // Kind 0 gives widths 0 to 16, kind 1 gives 0 to 299, and kinds 2 and 3, half of the
        // images, give 0 to 3000.
        const int32_t widthKind = static_cast<int32_t>(rng() % 4);
        image.width = widthKind == 0   ? static_cast<int32_t>(rng() % 17)
                      : widthKind == 1 ? static_cast<int32_t>(rng() % 300)
                                       : static_cast<int32_t>(rng() % 3001);
        image.height = 1 + static_cast<int32_t>(rng() % 40);
        const size_t rowBytes = static_cast<size_t>(image.rowBytes());
        image.bits.assign(rowBytes * static_cast<size_t>(image.height), 0);
        // Mean run length from 1 (noise) to thousands (sparse), and the share of black runs.
        const double meanRun = std::pow(2.0, std::uniform_real_distribution<double>(0.0, 12.0)(rng));
        const double black = std::uniform_real_distribution<double>(0.05, 0.95)(rng);
        std::vector<uint8_t> prev(static_cast<size_t>(image.width), 0);
        for (int32_t y = 0; y < image.height; ++y) {
            std::vector<uint8_t> px(static_cast<size_t>(image.width), 0);
            // Row 0 has no row above it to copy, so it is always new. Later rows repeat, shift or
            // start anew with chances of 1/4, 1/4 and 1/2.
            const uint32_t kind = y == 0 ? 2 : rng() % 4;
            if (kind == 0) {
                px = prev;
            } else if (kind == 1) {
                // The shift runs from -3 to 3. With 2, pixel 2 takes the old pixel 0, while pixels
                // 0 and 1 have no source and become 0.
                const int32_t shift = static_cast<int32_t>(rng() % 7) - 3;
                for (int32_t x = 0; x < image.width; ++x) {
                    const int32_t from = x - shift;
                    px[static_cast<size_t>(x)] = from >= 0 && from < image.width ? prev[static_cast<size_t>(from)] : 0;
                }
            } else {
                // This distribution averages meanRun - 1, and the 1 added below restores the mean:
                // for 8 it draws 7 on average. The added 1 also moves x forward on a draw of 0,
                // without which the loop could stall.
                std::geometric_distribution<int32_t> runLength(1.0 / meanRun);
                int32_t x = 0;
                while (x < image.width) {
                    const uint8_t colour = std::bernoulli_distribution(black)(rng);
                    const int32_t end = std::min(image.width, x + 1 + runLength(rng));
                    for (; x < end; ++x) px[static_cast<size_t>(x)] = colour;
                }
            }
            uint8_t* row = image.bits.data() + rowBytes * static_cast<size_t>(y);
            // The leftmost pixel is the high bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            for (int32_t x = 0; x < image.width; ++x)
                if (px[static_cast<size_t>(x)]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            // Width 13 uses 5 bits of its last byte, so the mask 0xFF >> 5 = 0x07 puts noise in
            // the 3 spare bits. Since prev is copied from px, the noise never reaches later rows.
            if (image.width % 8 != 0) row[rowBytes - 1] |= static_cast<uint8_t>(rng() & (0xFF >> (image.width % 8)));
            prev = px;
        }
        const uint8_t colours[6] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                    static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        expectRoundTrip(image, "image " + std::to_string(n) + ", " + std::to_string(image.width) + " x " +
                                   std::to_string(image.height),
                        static_cast<int32_t>(rng() % 70000), static_cast<int32_t>(rng() % 1300),
                        static_cast<int32_t>(rng() % 3), colours);
    }
}

// The sizes with no pixels must work as well as the widest rows. The byte 0x55 changes colour at
// every pixel, 0xFF never does, and 8191 leaves one padding bit in each row.
TEST_F(RoundTrip, EdgeImagesComeBack) {
    auto filled = [](int32_t width, int32_t height, uint8_t byte) {
        Image image;
        image.width = width;
        image.height = height;
        image.bits.assign(static_cast<size_t>(image.rowBytes() * height), byte);
        return image;
    };
    expectRoundTrip(filled(0, 3, 0), "width 0");
    expectRoundTrip(filled(16, 0, 0), "height 0");
    expectRoundTrip(filled(1, 5, 0x80), "one black column");
    expectRoundTrip(filled(MAX_WIDTH, 3, 0x55), "widest alternating");
    expectRoundTrip(filled(MAX_WIDTH, 2, 0xFF), "widest black");
    expectRoundTrip(filled(8191, 4, 0xF0), "8191 wide");
}

// The pages use the default resolution, orientation and colours. An unreadable page ends the whole
// test, unlike a failed round trip.
TEST_F(RoundTrip, EveryCorpusPageComesBack) {
    const auto pages = testing_support::corpusPages();
    if (pages.empty()) KEVO_NO_CORPUS("no corpus");
    for (const auto& page : pages) {
        const auto image = testing_support::readPbm(page);
        ASSERT_TRUE(image) << page;
        expectRoundTrip(*image, page.filename().string());
    }
}

} // namespace
