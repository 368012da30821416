// The C API on the real pages: every form of decode gives the page's pixels from its reference
// file, every form of encode gives the reference file's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "api_test_support.h"
#include "support/corpus_test.h"

namespace {

using api_testing::ReferencePage;
using api_testing::referencePages;

// A macro and not a function, so that KEVO_NO_CORPUS expands in the body of the test that uses it.
#define REQUIRE_CORPUS()                                                     \
    if (referencePages().empty()) KEVO_NO_CORPUS("corpus or reference files absent")

// Width and height are checked against the PBM, the other fields against the fixed settings with
// which the reference files were saved.
TEST(ApiCorpus, ProbeDescribesEveryReferenceFile) {
    REQUIRE_CORPUS();
    for (const ReferencePage& page : referencePages()) {
        SCOPED_TRACE(page.name);
        KevoInfo info{};
        ASSERT_EQ(kevoProbe(page.kevo.data(), page.kevo.size(), &info), KEVO_OK);
        EXPECT_EQ(info.width, page.image.width);
        EXPECT_EQ(info.height, page.image.height);
        EXPECT_EQ(info.xResolution, 300);
        EXPECT_EQ(info.yResolution, 300);
        EXPECT_EQ(info.orientation, 0);
        // Palette entry 0 is the colour of 0-bits and entry 1 that of 1-bits, so white comes
        // first.
        const uint8_t white[3] = {0xFF, 0xFF, 0xFF}, black[3] = {0, 0, 0};
        EXPECT_EQ(std::memcmp(info.palette[0], white, 3), 0);
        EXPECT_EQ(std::memcmp(info.palette[1], black, 3), 0);
    }
}

// Four forms of decode run on the same file, into a library buffer, a caller's bitmap, a row
// callback and one byte a pixel, and each is compared with the PBM's pixels.
TEST(ApiCorpus, DecodeFormsGiveThePagesPixels) {
    REQUIRE_CORPUS();
    for (const ReferencePage& page : referencePages()) {
        SCOPED_TRACE(page.name);
        const auto rowBytes = static_cast<size_t>(page.image.rowBytes());
        const auto height = static_cast<size_t>(page.image.height);

        uint8_t* out = nullptr;
        size_t size = 0;
        KevoInfo info{};
        ASSERT_EQ(kevoDecode(page.kevo.data(), page.kevo.size(), &out, &size, &info), KEVO_OK);
        // Must stop the test on a mismatch, since the comparison below reads size bytes from both
        // buffers.
        ASSERT_EQ(size, page.image.bits.size());
        EXPECT_EQ(std::memcmp(out, page.image.bits.data(), size), 0);
        kevoFree(out);

        // Into part of a wider bitmap: the bytes between the rows keep the caller's values, and
        // the last row needs no more than its own bytes.
        const size_t stride = rowBytes + 5;
        // One byte more than the call is told of serves as a guard. With rows of 216 bytes and a
        // height of 3, the stride is 221, the vector holds 2 * 221 + 216 + 1 = 659 bytes, and the
        // call gets 658.
        std::vector<uint8_t> wider(stride * (height - 1) + rowBytes + 1, 0xA5);
        // Starts at a value no page can have, so a count that was not written fails the check.
        int32_t rows = -1;
        ASSERT_EQ(kevoDecodeInto(page.kevo.data(), page.kevo.size(), wider.data(), wider.size() - 1, stride, nullptr,
                                 &rows),
                  KEVO_OK);
        EXPECT_EQ(rows, page.image.height);
        bool same = wider.back() == 0xA5;
        for (size_t y = 0; y < height && same; ++y) {
            same = std::memcmp(wider.data() + y * stride, page.image.row(static_cast<int32_t>(y)), rowBytes) == 0;
            // The gap is checked after every row but the last, which has none: only the guard byte
            // follows it, and reading a whole gap there would leave the vector.
            for (size_t x = rowBytes; x < stride && y + 1 < height; ++x) same = same && wider[y * stride + x] == 0xA5;
        }
        EXPECT_TRUE(same);

        // next is both the row number expected and the count of rows seen, so a skipped, repeated
        // or reordered row clears same.
        struct Collected {
            const ReferencePage* page;
            int32_t next = 0;
            bool same = true;
        } collected{&page};
        auto sink = [](void* user, int32_t row, const uint8_t* packed, size_t bytes) {
            auto* c = static_cast<Collected*>(user);
            // The byte count is tested before the memcmp that relies on it. After a first mismatch
            // the && chain stops early and next no longer advances.
            c->same = c->same && row == c->next++ && bytes == static_cast<size_t>(c->page->image.rowBytes()) &&
                      std::memcmp(packed, c->page->image.row(row), bytes) == 0;
            return 0;
        };
        ASSERT_EQ(kevoDecodeRows(page.kevo.data(), page.kevo.size(), sink, &collected, nullptr, &rows), KEVO_OK);
        EXPECT_TRUE(collected.same);
        EXPECT_EQ(collected.next, page.image.height);

        // One byte a pixel, into rows of a single block.
        const auto width = static_cast<size_t>(page.image.width);
        std::vector<uint8_t> pixels(width * height, 0xA5);
        std::vector<uint8_t*> pointers;
        // The call takes one pointer for each row, so the rows need not be adjacent; here they
        // are, which lets one index walk all pixels below.
        for (size_t y = 0; y < height; ++y) pointers.push_back(pixels.data() + y * width);
        ASSERT_EQ(kevoDecodePixels(page.kevo.data(), page.kevo.size(), pointers.data(), page.image.width,
                                   page.image.height, 0, 255, nullptr, &rows),
                  KEVO_OK);
        EXPECT_EQ(rows, page.image.height);
        same = true;
        // With a width of 10, i = 23 is row 2, column 3: byte 0 of that row, bit 7 - 3 = 4. A set
        // bit must have become 255, a clear one 0.
        for (size_t i = 0; i < pixels.size() && same; ++i) {
            const uint8_t packed = page.image.row(static_cast<int32_t>(i / width))[i % width / 8];
            same = pixels[i] == (((packed >> (7 - i % width % 8)) & 1) != 0 ? 255 : 0);
        }
        EXPECT_TRUE(same);
    }
}

// The buffer form and the callback form must both give exactly the bytes of the reference file,
// not merely a file that decodes to the same page.
TEST(ApiCorpus, EncodeFormsGiveTheReferenceBytes) {
    REQUIRE_CORPUS();
    for (const ReferencePage& page : referencePages()) {
        SCOPED_TRACE(page.name);
        int status = 0;
        EXPECT_EQ(api_testing::encode(page.image, &status), page.kevo);
        EXPECT_EQ(status, KEVO_OK);

        // Rows asked of a source, bytes given to a writer as they are made.
        std::vector<uint8_t> written;
        auto source = [](void* user, int32_t row, uint8_t* packed, size_t bytes) {
            std::memcpy(packed, static_cast<const ReferencePage*>(user)->image.row(row), bytes);
            return 0;
        };
        // Appends, because the output may come in several pieces.
        auto writer = [](void* user, const uint8_t* data, size_t size) {
            static_cast<std::vector<uint8_t>*>(user)->insert(static_cast<std::vector<uint8_t>*>(user)->end(), data,
                                                             data + size);
            return 0;
        };
        // The user pointer is not const, hence the cast; the source turns it back into a const
        // page and only reads it.
        ASSERT_EQ(kevoEncodeRows(source, const_cast<ReferencePage*>(&page), page.image.width, page.image.height,
                                 nullptr, writer, &written),
                  KEVO_OK);
        EXPECT_EQ(written, page.kevo);
    }
}

// The written file is first compared through the tests' own reader, so the path forms of probe and
// decode then start from a file known to match the reference.
TEST(ApiCorpus, PathFormsReadAndWriteFiles) {
    REQUIRE_CORPUS();
    const auto dir = api_testing::scratchDir("kevo_api_path_forms");
    for (const ReferencePage& page : referencePages()) {
        SCOPED_TRACE(page.name);
        const std::string path = (dir / (page.name + ".kevo")).string();
        ASSERT_EQ(kevoEncodeFile(path.c_str(), page.image.bits.data(), static_cast<size_t>(page.image.rowBytes()),
                                 page.image.width, page.image.height, nullptr),
                  KEVO_OK);
        EXPECT_EQ(testing_support::readBytes(path), page.kevo);

        KevoInfo info{};
        EXPECT_EQ(kevoProbeFile(path.c_str(), &info), KEVO_OK);
        EXPECT_EQ(info.width, page.image.width);
        uint8_t* out = nullptr;
        size_t size = 0;
        ASSERT_EQ(kevoDecodeFile(path.c_str(), &out, &size, &info), KEVO_OK);
        // Comparing whole vectors checks the length as well as the pixels.
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), page.image.bits);
        kevoFree(out);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
