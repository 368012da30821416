// fltLoad with the instrumented kernel: the failure paths that the fault sweep does not reach
// (arguments, missing and short files, putRow's results), the rows and flags handed to putRow,
// the header fields that reach the bitmap and the palette, and the corpus pages.
#include <kevo/filter.h>
#include <kevo/kernel_extras.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/instrumented_kernel.h"
#include "support/corpus_test.h"
#include "support/filter_hosts.h"
#include "support/kernel_test.h"
#include "support/test_support.h"

namespace {

using testing_support::LoadHost;
using Runs = std::vector<int16_t>;

using Palette = std::array<uint8_t, 8>;
// Two entries of four bytes, three for the colour and a fourth that is zero here. Entry 0, the
// colour of 0 pixels, is white.
constexpr Palette WHITE_BLACK = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};

// The header states a 16 x 2 page at 1 bit per pixel whatever the test loads. Tests with other
// sizes use it unchanged, because the load takes width and height from the caller's bitmap.
// `magic` must point to at least four characters.
std::vector<uint8_t> header(uint32_t flags = 0x01, const Palette& palette = WHITE_BLACK, uint16_t xRes = 300,
                            uint16_t yRes = 300, const char* magic = "QBVX") {
    std::vector<uint8_t> bytes(magic, magic + 4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    for (uint16_t field : {uint16_t{1}, uint16_t{16}, uint16_t{2}, xRes, yRes, uint16_t{2}}) {
        bytes.push_back(static_cast<uint8_t>(field));
        bytes.push_back(static_cast<uint8_t>(field >> 8));
    }
    bytes.insert(bytes.end(), palette.begin(), palette.end());
    return bytes;
}

std::vector<uint8_t> fileOf(std::vector<uint8_t> stream, std::vector<uint8_t> head = header()) {
    head.insert(head.end(), stream.begin(), stream.end());
    return head;
}

// The streams of a 1 x 1 (or 16 x 1) image of 0, an 8 x 2 (or 0 x 2) image of 0, and two rows of
// 16 1-bits.
const std::vector<uint8_t> ONE_ZERO_ROW = {0x78, 0x00, 0x00};
const std::vector<uint8_t> TWO_ZERO_ROWS = {0x8A, 0x00, 0x00};
const std::vector<uint8_t> TWO_BLACK_ROWS = {0xFF, 0xF4, 0xE2, 0x00, 0x00};

using Load = testing_support::KernelTest;

// The cases follow the load from its arguments through opening, header, buffer and stream to
// putRow. Each one fixes the status, how many rows were delivered before the end, and whether the
// file was opened and the bitmap written.
TEST_F(Load, EveryFailureEndsWithItsStatusAndReleasesEverything) {
    struct Case {
        const char* what;
        // Since empty stands for a missing file, a file of zero length cannot be expressed here.
        std::vector<uint8_t> file;  // empty: no file
        int32_t width = 8;
        int32_t height = 2;
        uint32_t readBufferSize = 4096;
        std::function<void(LoadHost&)> arrange = nullptr;
        int32_t status;
        size_t rows;                // rows handed to putRow
        // Counts the attempt, not its success: the missing file and the failing open both expect
        // one open.
        bool opened = true;
        bool touched = false;       // the bitmap fields were stored
    };
    const std::vector<uint8_t> eightByTwo = fileOf(TWO_ZERO_ROWS);
    // Where two things are wrong, the order of checks decides: a null name wins over a width of
    // 30000. The 20-byte file is 8 bytes short of a header, and two stream bytes are too few to
    // start decoding, so neither touches the bitmap. Height 3 on a two-row stream delivers both
    // rows before the read error. A putRow result of 0 or -42 ends the load and becomes its
    // status, even when it comes from the last row.
    const Case cases[] = {
        {"null file name", eightByTwo, 8, 2, 4096, [](LoadHost& h) { h.request.fileName = nullptr; },
         STATUS_NO_FILE_NAME, 0, false},
        {"negative width", eightByTwo, -1, 2, 4096, nullptr, STATUS_BAD_DIMENSIONS, 0, false},
        {"width 30000", eightByTwo, 30000, 2, 4096, nullptr, STATUS_BAD_DIMENSIONS, 0, false},
        {"null name before a bad width", eightByTwo, 30000, 2, 4096, [](LoadHost& h) { h.request.fileName = nullptr; },
         STATUS_NO_FILE_NAME, 0, false},
        {"missing file", {}, 8, 2, 4096, nullptr, STATUS_FILE_OPEN, 0},
        {"open fails", eightByTwo, 8, 2, 4096, [](LoadHost&) { kernel::faults().failOpen = true; }, STATUS_FILE_OPEN, 0},
        {"20-byte file", std::vector<uint8_t>(20, 0x51), 8, 2, 4096, nullptr, STATUS_FILE_READ, 0},
        {"header only", header(), 8, 2, 4096, nullptr, STATUS_FILE_READ, 0},
        {"16 bits of stream", fileOf({0x78, 0x00}), 8, 2, 4096, nullptr, STATUS_FILE_READ, 0},
        {"read buffer size 0", eightByTwo, 8, 2, 0, nullptr, STATUS_FILE_READ, 0},
        {"read buffer beyond any read", eightByTwo, 8, 2, 0x80000000u, nullptr, STATUS_NO_MEMORY, 0},
        {"largest read buffer size", eightByTwo, 8, 2, 0xFFFFFFFFu, nullptr, STATUS_NO_MEMORY, 0},
        {"height beyond the stream", eightByTwo, 8, 3, 4096, nullptr, STATUS_FILE_READ, 2, true, true},
        {"putRow gives 0", eightByTwo, 8, 2, 4096, [](LoadHost& h) { h.rejectRow = 0; }, 0, 1, true, true},
        {"putRow gives -42 for the last row", eightByTwo, 8, 2, 4096,
         [](LoadHost& h) {
             // The row is named as well as the result, so row 0 is accepted and the refusal meets
             // the load at its very end.
             h.rejectRow = 1;
             h.rejectWith = -42;
         },
         -42, 2, true, true},
        {"every row accepted", eightByTwo, 8, 2, 4096, nullptr, STATUS_OK, 2, true, true},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh kernel: the failOpen set by one case would otherwise make the
        // following ones fail at opening.
        kernel::reset();
        if (!c.file.empty()) kernel::setFile("in.kevo", c.file);
        LoadHost host("in.kevo", c.width, c.height, c.readBufferSize);
        // Runs after the reset and after the host is built, so the changes it makes to the request
        // or the faults are still in place when the load starts.
        if (c.arrange) c.arrange(host);
        EXPECT_EQ(host.load(), c.status) << c.what;
        EXPECT_EQ(host.rows.size(), c.rows) << c.what;
        EXPECT_TRUE(host.broken.empty()) << c.what;
        // The bitmap is written just before the first row, and only then.
        EXPECT_EQ(host.untouched(), !c.touched) << c.what;
        EXPECT_EQ(kernel::opens().size(), c.opened ? 1u : 0u) << c.what;
        expectClean(c.what);
    }
}

// In the expected flags 0x13 is common to all rows, 0x04 marks row 0 and 0x08 marks the row at
// height - 1. A single row has both, 0x1F. With height 3 on a two-row stream, row 1 is not the
// last and gets plain 0x13.
TEST_F(Load, HandsEveryRowToPutRowWithItsFlags) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        int32_t width, height;
        int32_t status;
        // One entry per expected row, here and in `runs`.
        std::vector<uint32_t> flags;
        std::vector<Runs> runs;
    };
    // Runs alternate between 0 and 1 pixels, starting with 0, so a row of 16 ones is {0, 16, 0}
    // with empty runs at both ends, and a row of width 0 is the single run {0}. A height of zero
    // or below is a success without rows.
    const Case cases[] = {
        {"height 0", {0x40, 0x00, 0x00}, 16, 0, STATUS_OK, {}, {}},
        {"negative height", {0x40, 0x00, 0x00}, 16, -5, STATUS_OK, {}, {}},
        {"1 x 1 of 0", ONE_ZERO_ROW, 1, 1, STATUS_OK, {0x1F}, {{1}}},
        {"8 x 2 of 0", TWO_ZERO_ROWS, 8, 2, STATUS_OK, {0x17, 0x1B}, {{8}, {8}}},
        {"8 x 2 loaded with height 3", TWO_ZERO_ROWS, 8, 3, STATUS_FILE_READ, {0x17, 0x13}, {{8}, {8}}},
        {"16 x 2 of 1", TWO_BLACK_ROWS, 16, 2, STATUS_OK, {0x17, 0x1B}, {{0, 16, 0}, {0, 16, 0}}},
        {"0 x 2", TWO_ZERO_ROWS, 0, 2, STATUS_OK, {0x17, 0x1B}, {{0}, {0}}},
    };
    for (const Case& c : cases) {
        kernel::reset();
        kernel::setFile("in.kevo", fileOf(c.stream));
        LoadHost host("in.kevo", c.width, c.height);
        EXPECT_EQ(host.load(), c.status) << c.what;
        // Must stop the test on a mismatch, because the loop below indexes the expected flags and
        // runs by row.
        ASSERT_EQ(host.rows.size(), c.flags.size()) << c.what;
        for (size_t i = 0; i < host.rows.size(); ++i) {
            const testing_support::LoadedRow& r = host.rows[i];
            EXPECT_EQ(r.row, static_cast<int32_t>(i)) << c.what;
            EXPECT_EQ(r.flags, c.flags[i]) << c.what << " row " << i;
            EXPECT_EQ(r.runs, c.runs[i]) << c.what << " row " << i;
            EXPECT_EQ(r.one, 1);
            EXPECT_EQ(r.passThrough, 0xC0FFEEu);
            EXPECT_EQ(r.bitmap, &host.bitmap);
        }
        // Holds for the heights without rows too: the bitmap and its palette are set up once the
        // stream has started, even if putRow is not called.
        EXPECT_FALSE(host.untouched()) << c.what;
        EXPECT_EQ(host.bitmap.xResolution, 300) << c.what;
        EXPECT_EQ(kernel::palettes().size(), 1u) << c.what;
        expectClean(c.what);
    }
}

// Orientation is 2 when any of flag bits 4 to 7 is set, as in 0x41 and 0x10, and 0 for 0x0F. A
// resolution of 65535 must arrive as that number, not as -1.
TEST_F(Load, TakesResolutionsOrientationAndColoursFromTheHeader) {
    struct Case {
        uint32_t flags;
        Palette palette;
        uint16_t xRes, yRes;
        const char* magic;
        int32_t orientation;
    };
    const Case cases[] = {
        {0x01, WHITE_BLACK, 300, 300, "QBVX", 0},
        {0x41, {0x10, 0x20, 0x30, 0x99, 0x40, 0x50, 0x60, 0x77}, 600, 1200, "QBVX", 2},
        {0x10, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 65535, 0, "QBVX", 2},
        {0x0F, WHITE_BLACK, 1, 2, "QBVX", 0},
        {0x01, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 300, 300, "ABCD", 0}, // magic not checked
    };
    for (const Case& c : cases) {
        kernel::reset();
        kernel::setFile("in.kevo", fileOf(TWO_BLACK_ROWS, header(c.flags, c.palette, c.xRes, c.yRes, c.magic)));
        LoadHost host("in.kevo", 16, 2);
        ASSERT_EQ(host.load(), STATUS_OK) << c.magic;
        EXPECT_EQ(host.rows.size(), 2u);
        EXPECT_EQ(host.rows[1].runs, (Runs{0, 16, 0}));
        EXPECT_EQ(host.bitmap.xResolution, c.xRes);
        EXPECT_EQ(host.bitmap.yResolution, c.yRes);
        EXPECT_EQ(host.bitmap.orientation, c.orientation) << std::hex << c.flags;

        // The fourth byte of both entries is replaced by 0: in the second case 0x99 and 0x77 must
        // not reach the palette.
        const Palette entries = {c.palette[0], c.palette[1], c.palette[2], 0, c.palette[4], c.palette[5], c.palette[6], 0};
        const auto palettes = kernel::palettes();
        ASSERT_EQ(palettes.size(), 1u);
        EXPECT_EQ(0, std::memcmp(palettes[0].entries, entries.data(), 8));
        EXPECT_EQ(palettes[0].paletteParam, 0x1234u);
        // Follows the handle stored in the bitmap, which ties it to the palette that was created
        // with these colours.
        EXPECT_EQ(0, std::memcmp(hostPaletteOf(host.bitmap.palette)->entries, entries.data(), 8));

        const auto opens = kernel::opens();
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].name, "in.kevo");
        EXPECT_EQ(opens[0].flags, 0x8000);
        EXPECT_EQ(opens[0].permission, 0x100);
        expectClean();
    }
}

// The first read takes the 28 header bytes alone; those after it ask for the caller's buffer size.
// The stream has five bytes, so 4096 shows that the recorded size is the one asked for, not the
// one received. Sizes 1 and 2 force a refill while the decoder is still taking in its first bytes.
TEST_F(Load, ReadsTheStreamInBlocksOfTheBufferSize) {
    for (uint32_t size : {1u, 2u, 3u, 4096u}) {
        kernel::reset();
        kernel::setFile("in.kevo", fileOf(TWO_BLACK_ROWS));
        LoadHost host("in.kevo", 16, 2, size);
        EXPECT_EQ(host.load(), STATUS_OK) << size;
        const auto reads = kernel::readSizes();
        // One read for the header and at least one for the stream; with fewer, the index below
        // would be out of range or the loop would check nothing.
        ASSERT_GE(reads.size(), 2u);
        EXPECT_EQ(reads[0], 28u);
        for (size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i], size);
        EXPECT_EQ(host.rows.size(), 2u);
        expectClean();
    }
}

// The pages saved by an independent implementation load to exactly the pixels of the PBM.
TEST_F(Load, EveryCorpusPageGivesBackItsPixels) {
    const auto pages = testing_support::corpusPages();
    if (pages.empty()) KEVO_NO_CORPUS("no corpus");
    int checked = 0;
    for (const auto& page : pages) {
        const auto saved = page.parent_path() / "kevo" / (page.stem().string() + ".kevo");
        // A page without a saved counterpart is passed over, and `checked` counts those really
        // compared.
        if (!std::filesystem::exists(saved)) continue;
        const auto image = testing_support::readPbm(page);
        ASSERT_TRUE(image) << page;
        kernel::reset();
        kernel::setFile("page.kevo", testing_support::readBytes(saved));
        LoadHost host("page.kevo", image->width, image->height, 32768);
        // The runs of a full page are not needed here; the packed pixels are kept instead for the
        // comparison.
        host.keepRuns = false;
        host.keepImage = true;
        EXPECT_EQ(host.load(), STATUS_OK) << page;
        EXPECT_TRUE(host.broken.empty()) << page;
        EXPECT_EQ(host.image.height, image->height) << page;
        // Padding bits in the PBM may hold anything, while the rebuilt rows have zeros there, so
        // they are cleared first. Comparing inside EXPECT_TRUE keeps a failure from printing the
        // bytes of both pages.
        EXPECT_TRUE(host.image.bits == testing_support::withoutPadding(*image)) << page;
        EXPECT_EQ(host.bitmap.xResolution, 300);
        EXPECT_EQ(host.bitmap.yResolution, 300);
        EXPECT_EQ(host.bitmap.orientation, 0);
        const Palette entries = WHITE_BLACK;
        EXPECT_EQ(0, std::memcmp(kernel::palettes().at(0).entries, entries.data(), 8)) << page;
        expectClean(page.string());
        ++checked;
    }
    // Reached when pages were found but none had a saved file, so that a run that compared nothing
    // is reported as such.
    if (checked == 0) KEVO_NO_CORPUS("no saved pages");
}

} // namespace
