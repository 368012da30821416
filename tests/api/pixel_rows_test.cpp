// kevoDecodePixels: rows of one byte a pixel, each pixel its colour's byte, nothing written past
// a row's width, the rows a failure did not reach set to colour 0, and no row written at all
// when the call is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_test_support.h"

namespace {

using api_testing::Image;

// Decodes pages into separately allocated rows prefilled with UNTOUCHED, then compares each byte
// with the source image's bit. The tests cover a complete decode, one that fails part way and
// calls refused outright. PixelRows holds the buffers together with the results, so rowIs says
// something only after a decode. The three values differ from one another, so a byte that was not
// written cannot pass for either colour.
constexpr uint8_t COLOUR0 = 0xC3, COLOUR1 = 0x17, UNTOUCHED = 0xA5;
// Bytes after every row that must keep their value: more than any store reaches past a run.
constexpr size_t GUARD = 40;

// The leftmost pixel is a byte's top bit. For x = 10 that is byte 1 shifted right by 7 - 2 = 5,
// which tests mask 0x20.
bool ink(const Image& image, int32_t x, int32_t y) { return ((image.row(y)[x / 8] >> (7 - x % 8)) & 1) != 0; }

// Rows of their own (each its width plus a guard, all UNTOUCHED), and the call's results.
struct PixelRows {
    int32_t width = 0;
    std::vector<std::vector<uint8_t>> rows;
    // Point into the buffers of rows, so those must not be resized after construction, and a
    // copied PixelRows would still point at the original's rows.
    std::vector<uint8_t*> pointers;
    int status = 0;
    KevoInfo info{};
    // Starts at -1 so that a call which reports 0 rows can be told from one that never set the
    // count.
    int32_t rowsDecoded = -1;

    PixelRows(int32_t w, int32_t h) : width(w), rows(static_cast<size_t>(h)) {
        for (auto& row : rows) {
            // Sized before data() is taken, as assign may allocate. At width 0 the row is guard
            // alone, which still gives the call a real pointer.
            row.assign(static_cast<size_t>(w) + GUARD, UNTOUCHED);
            pointers.push_back(row.data());
        }
    }
    void decode(const std::vector<uint8_t>& file) {
        // The call is told the width without the guard, so any byte it stores beyond that shows up
        // in rowIs.
        status = kevoDecodePixels(file.data(), file.size(), pointers.data(), width, static_cast<int32_t>(rows.size()),
                                  COLOUR0, COLOUR1, &info, &rowsDecoded);
    }
    // Row y against the image's row (or colour 0 when `image` is null), its guard untouched.
    ::testing::AssertionResult rowIs(int32_t y, const Image* image) const {
        const std::vector<uint8_t>& row = rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t want = image != nullptr && ink(*image, x, y) ? COLOUR1 : COLOUR0;
            if (row[static_cast<size_t>(x)] != want) return ::testing::AssertionFailure() << "row " << y << " pixel " << x;
        }
        for (size_t i = static_cast<size_t>(width); i < row.size(); ++i)
            if (row[i] != UNTOUCHED) return ::testing::AssertionFailure() << "row " << y << " written past its end";
        return ::testing::AssertionSuccess();
    }
    // Looks at the pixels as well as the guards, unlike rowIs, which expects the pixels to be
    // written.
    bool untouched() const {
        for (const auto& row : rows)
            for (uint8_t byte : row)
                if (byte != UNTOUCHED) return false;
        return true;
    }
};

std::vector<uint8_t> encoded(const Image& image) {
    int status = 0;
    std::vector<uint8_t> file = api_testing::encode(image, &status);
    EXPECT_EQ(status, KEVO_OK);
    return file;
}

// Widths around the 32-byte stores of short runs, rows of single pixels (the shortest runs, up
// to the row's end), solid rows and a run of every length from 1 to 40.
TEST(ApiPixelRows, EveryPixelIsItsColoursByteAndNothingLiesPastTheRow) {
    // Width 0 is a valid page too: it must decode with KEVO_OK and report all 12 rows.
    for (int32_t width : {0, 1, 7, 31, 32, 33, 40, 63, 64, 65, 203, 1000}) {
        SCOPED_TRACE("width " + std::to_string(width));
        Image image = api_testing::generatedPage(width, 12, static_cast<uint32_t>(width) + 3);
        if (width > 0) {
            const auto rowBytes = static_cast<size_t>(image.rowBytes());
            // 0x55 is 01010101, so the odd pixels are ink. Bits past the width may be set here and
            // in the next row; rowIs compares only pixels inside it.
            std::memset(image.bits.data(), 0x55, rowBytes);            // every other pixel
            std::memset(image.bits.data() + rowBytes, 0xFF, rowBytes); // all ink
            // Cleared first, because the loop below only sets bits and would leave the generated
            // ink between its runs.
            std::memset(image.bits.data() + 2 * rowBytes, 0, rowBytes);
            // Run n starts at pixel n(n - 1)/2 and odd lengths are ink: pixel 0, then 3 to 5, then
            // 10 to 14, so the first byte is 0x9C. x grows by the old run before run is
            // incremented. At width 1000, lengths 1 to 44 fit whole, and run 45 starts at 990 and
            // is cut to 10 pixels.
            for (int32_t x = 0, run = 1, colour = 1; x < width; x += run++, colour ^= 1)
                for (int32_t k = x; k < std::min(width, x + run) && colour; ++k)
                    image.bits[2 * rowBytes + static_cast<size_t>(k / 8)] |= static_cast<uint8_t>(0x80u >> (k % 8));
        }
        PixelRows got(width, image.height);
        got.decode(encoded(image));
        ASSERT_EQ(got.status, KEVO_OK);
        EXPECT_EQ(got.rowsDecoded, image.height);
        EXPECT_EQ(got.info.width, width);
        for (int32_t y = 0; y < image.height; ++y) ASSERT_TRUE(got.rowIs(y, &image));
    }
}

TEST(ApiPixelRows, RowsAFailureDidNotReachAreColour0) {
    const Image image = api_testing::generatedPage(203, 97);
    const std::vector<uint8_t> file = encoded(image);
    std::vector<uint8_t> damaged = file;
    // Changes a byte a third of the way through what follows the first 28 bytes; a file of 328
    // bytes would be hit at index 128. XOR with a nonzero value always alters the byte.
    damaged[28 + (damaged.size() - 28) / 3] ^= 0x5A;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // True when the rows before the failure must equal the image. For the damaged byte they
        // are only counted, since wrong pixels may come out before the error is noticed.
        bool exactAbove;
    } cases[] = {
        {"cut in half", {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(28 + (file.size() - 28) / 2)}, true},
        {"a damaged byte", damaged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PixelRows got(image.width, image.height);
        got.decode(c.bytes);
        ASSERT_NE(got.status, KEVO_OK);
        EXPECT_EQ(kevoRowsExact(got.status), c.exactAbove);
        // Together with the next check this makes sure that there are rows on both sides of the
        // failure, so the loop tests the filled rows and does not pass emptily.
        ASSERT_GT(got.rowsDecoded, 0);
        ASSERT_LT(got.rowsDecoded, image.height);
        for (int32_t y = 0; y < image.height; ++y) {
            if (y >= got.rowsDecoded) {
                ASSERT_TRUE(got.rowIs(y, nullptr));
            } else if (c.exactAbove) {
                ASSERT_TRUE(got.rowIs(y, &image));
            }
        }
    }
}

TEST(ApiPixelRows, RefusedCallsWriteNoRow) {
    const Image image = api_testing::generatedPage(203, 97);
    const std::vector<uint8_t> file = encoded(image);
    const int32_t w = image.width, h = image.height;
    // As long as the real file, so the refusal comes from the content and not from the length.
    const std::vector<uint8_t> notKevo(file.size(), 'P');
    const std::vector<uint8_t> header(file.begin(), file.begin() + 10);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        int32_t width, height;
        bool nullRow;
        uint64_t maxPixels;
        int expected;
        // The width expected in info: w where the header was read before the refusal, 0 where the
        // call was refused without a usable header or before looking at it.
        int32_t infoWidth;
    } cases[] = {
        {"one pixel narrower than the file", &file, w - 1, h, false, 0, KEVO_ERROR_INVALID_ARGUMENT, w},
        {"one row more than the file", &file, w, h + 1, false, 0, KEVO_ERROR_INVALID_ARGUMENT, w},
        {"a null row", &file, w, h, true, 0, KEVO_ERROR_INVALID_ARGUMENT, 0},
        {"negative width", &file, -1, h, false, 0, KEVO_ERROR_INVALID_ARGUMENT, 0},
        {"not a KEVO file", &notKevo, w, h, false, 0, KEVO_ERROR_NOT_KEVO, 0},
        {"a header cut short", &header, w, h, false, 0, KEVO_ERROR_FILE_READ, 0},
        {"above the caller's pixel limit", &file, w, h, false, static_cast<uint64_t>(w) * h - 1,
         KEVO_ERROR_TOO_LARGE, w},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clamped only for the buffers; the call still receives the -1 from the case.
        PixelRows got(std::max(c.width, 0), std::max(c.height, 0));
        // Row 5 and not row 0: a call that wrote rows until it met the null pointer would have
        // changed rows 0 to 4, and untouched would show it.
        if (c.nullRow) got.pointers[5] = nullptr;
        // kevoWithOptions passes a single void* to a body that cannot capture, so the buffers and
        // the case travel together in this struct.
        struct Call {
            PixelRows* got;
            const Case* c;
        } pending{&got, &c};
        auto body = [](void* user) {
            const auto* call = static_cast<const Call*>(user);
            PixelRows& g = *call->got;
            // Called directly rather than through decode, which takes the width and height from
            // the buffers and so could not pass -1.
            return kevoDecodePixels(call->c->bytes->data(), call->c->bytes->size(), g.pointers.data(), call->c->width,
                                    call->c->height, COLOUR0, COLOUR1, &g.info, &g.rowsDecoded);
        };
        KevoOptions options{};
        // Set for every case, with 0 for no limit. The last case uses 203 x 97 - 1 = 19690, one
        // pixel too few for the page.
        options.maxPixels = c.maxPixels;
        EXPECT_EQ(kevoWithOptions(&options, body, &pending), c.expected);
        EXPECT_EQ(got.info.width, c.infoWidth);
        // The count began at -1, so 0 shows that even a refused call sets it.
        EXPECT_EQ(got.rowsDecoded, 0);
        EXPECT_TRUE(got.untouched());
    }
    // The array of row pointers itself is null here, in contrast to the null entry tried above.
    EXPECT_EQ(kevoDecodePixels(file.data(), file.size(), nullptr, w, h, COLOUR0, COLOUR1, nullptr, nullptr),
              KEVO_ERROR_INVALID_ARGUMENT);
}

} // namespace
