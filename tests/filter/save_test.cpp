// fltSave through the instrumented kernel with a scripted host: the callbacks record every call
// and check their arguments, and the kernel scripts the failures and accounts for every block
// and handle.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/instrumented_kernel.h"
#include "support/corpus_test.h"
#include "support/kernel_test.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::blankImage;
using testing_support::Image;

// The three values differ from one another, so a callback that gets them swapped or altered fails
// its checks.
constexpr uintptr_t PASS_THROUGH_1 = 0x1111;
constexpr uintptr_t PASS_THROUGH_2 = 0x2222;
constexpr uintptr_t ROW_CONTEXT = 0xC0DE;
constexpr char FILE_NAME[] = "saved.kevo";

// The host's side of one save: what to answer, and what it saw. Its address is the request's
// userData, so every callback finds it.
struct Host {
    Image image;
    int32_t beginResult = STATUS_OK;
    int32_t failRow = -1;       // getRow answers failRowResult for this row
    int32_t failRowResult = 0;
    // The bytes differ so that HeaderFields can tell which ones were copied and in what order. The
    // two 0xEE bytes follow the colours and must not show up in the header.
    uint8_t palette[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0xFF, 0xFE, 0xFD, 0xEE, 0x01, 0x02, 0x03, 0xEE};

    // Set by save() for the length of the fltSave call only, because the request is a local
    // variable there. The callbacks compare the pointers they get with it.
    FltSaveRequest* request = nullptr;
    Bytes rowBuffer;
    std::vector<std::string> calls;
    std::vector<int32_t> rowsAsked;
    // Where the library keeps the three variables that begin fills. The end callback must be
    // handed the same addresses.
    uintptr_t* rowContextAt = nullptr;
    uint8_t** rowBufferAt = nullptr;
    uint8_t** paletteDataAt = nullptr;
    // The two counts start at -1 and rowContextAtEnd at 1, values the tests do not expect, so a
    // save that never reaches end cannot pass their checks by accident.
    int32_t openHandlesAtEnd = -1;
    int64_t liveBlocksAtEnd = -1;
    uintptr_t rowContextAtEnd = 1;
    uint8_t* rowBufferAtEnd = nullptr;
    uint8_t* paletteDataAtEnd = nullptr;
};

// Runs with the file already open, hence the one handle, and with its three output variables still
// zero. On success it lends the library the row buffer and the palette, which belong to the Host.
int32_t KEVO_CALL begin(FltBitmap* bitmap, uintptr_t* rowContext, int32_t bitsPerPixel, uintptr_t* userData,
                        uint8_t** rowBuffer, int32_t one, uintptr_t passThrough1, uintptr_t passThrough2,
                        uint8_t** paletteData) {
    Host& host = *reinterpret_cast<Host*>(*userData);
    host.calls.push_back("begin");
    EXPECT_EQ(userData, &host.request->userData);
    EXPECT_EQ(bitmap, host.request->bitmap);
    EXPECT_EQ(bitsPerPixel, 1);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(passThrough1, PASS_THROUGH_1);
    EXPECT_EQ(passThrough2, PASS_THROUGH_2);
    EXPECT_EQ(*rowContext, 0u);
    EXPECT_EQ(*rowBuffer, nullptr);
    EXPECT_EQ(*paletteData, nullptr);
    EXPECT_EQ(kernel::openHandles(), 1);
    // Recorded before the early return below, because end also runs after a failed begin and
    // compares these addresses.
    host.rowContextAt = rowContext;
    host.rowBufferAt = rowBuffer;
    host.paletteDataAt = paletteData;
    if (host.beginResult != STATUS_OK) return host.beginResult; // fails without filling anything
    // Exactly one packed row, so that any read past it is caught under the address sanitizer.
    host.rowBuffer.assign(static_cast<size_t>(host.image.rowBytes()), 0);
    *rowContext = ROW_CONTEXT;
    *rowBuffer = host.rowBuffer.data();
    *paletteData = host.palette;
    return STATUS_OK;
}

// Copies one packed row of the image into the buffer that begin handed out. The row number is
// recorded before any failure is returned, so rowsAsked includes the row that failed.
int32_t KEVO_CALL getRow(FltBitmap* bitmap, uintptr_t rowContext, uint8_t* rowBuffer, int32_t row, int32_t one,
                         uintptr_t userData, uintptr_t passThrough1, uintptr_t passThrough2, uint8_t* paletteData) {
    Host& host = *reinterpret_cast<Host*>(userData);
    host.calls.push_back("getRow");
    host.rowsAsked.push_back(row);
    EXPECT_EQ(bitmap, host.request->bitmap);
    EXPECT_EQ(rowContext, ROW_CONTEXT);
    EXPECT_EQ(rowBuffer, host.rowBuffer.data());
    EXPECT_EQ(one, 1);
    EXPECT_EQ(passThrough1, PASS_THROUGH_1);
    EXPECT_EQ(passThrough2, PASS_THROUGH_2);
    EXPECT_EQ(paletteData, host.palette);
    // The default failRow of -1 matches no real row. The result may be 0, which is a failure too,
    // as STATUS_OK has another value.
    if (row == host.failRow) return host.failRowResult;
    // Keeps a wrong row number from reading outside the image. The odd status then comes back from
    // fltSave, where the test sees it.
    if (row < 0 || row >= host.image.height) return -999;
    // For a width of 0 the buffer is empty and its pointer may be null, which memcpy does not
    // allow even for 0 bytes.
    if (!host.rowBuffer.empty()) std::memcpy(rowBuffer, host.image.row(row), host.rowBuffer.size());
    return STATUS_OK;
}

// Takes its snapshots while the call is running, since the tests ask what is already released when
// end is called, not what is released once fltSave has returned.
int32_t KEVO_CALL end(FltBitmap* bitmap, uintptr_t* rowContext, uintptr_t* userData, uint8_t** rowBuffer,
                      uint8_t** paletteData) {
    Host& host = *reinterpret_cast<Host*>(*userData);
    host.calls.push_back("end");
    EXPECT_EQ(bitmap, host.request->bitmap);
    EXPECT_EQ(userData, &host.request->userData);
    EXPECT_EQ(rowContext, host.rowContextAt);
    EXPECT_EQ(rowBuffer, host.rowBufferAt);
    EXPECT_EQ(paletteData, host.paletteDataAt);
    host.openHandlesAtEnd = kernel::openHandles();
    host.liveBlocksAtEnd = kernel::liveBlocks();
    host.rowContextAtEnd = *rowContext;
    host.rowBufferAtEnd = *rowBuffer;
    host.paletteDataAtEnd = *paletteData;
    return 12345; // ignored
}

// What save() puts in the request and bitmap besides the image. Setting width or height claims a
// size the image does not have, so a test can try INT_MIN or 65536 without building such an image.
struct Page {
    int32_t orientation = 0;
    int32_t xResolution = 300;
    int32_t yResolution = 300;
    int32_t bitsPerPixel = 1;
    std::optional<int32_t> width; // default: the image's
    std::optional<int32_t> height;
};

// Saves host.image through fltSave; the request and the bitmap must come back untouched.
int32_t save(Host& host, const Page& page = {}) {
    FltBitmap bitmap;
    // Every byte not set below, padding included, gets a known nonzero value. A field that fltSave
    // wrongly relied on would not happen to be zero.
    std::memset(&bitmap, 0x5C, sizeof bitmap);
    bitmap.width = page.width.value_or(host.image.width);
    bitmap.height = page.height.value_or(host.image.height);
    bitmap.orientation = page.orientation;
    bitmap.xResolution = page.xResolution;
    bitmap.yResolution = page.yResolution;
    FltSaveRequest request;
    std::memset(&request, 0x3A, sizeof request);
    request.fileName = FILE_NAME;
    request.bitmap = &bitmap;
    request.bitsPerPixel = page.bitsPerPixel;
    request.userData = reinterpret_cast<uintptr_t>(&host);
    request.passThrough1 = PASS_THROUGH_1;
    request.passThrough2 = PASS_THROUGH_2;
    request.begin = begin;
    request.end = end;
    request.getRow = getRow;
    host.request = &request;
    // Copied with memcpy because a plain assignment need not carry over padding bytes, and the
    // memcmp after the call compares those too.
    FltSaveRequest requestBefore;
    std::memcpy(&requestBefore, &request, sizeof request);
    FltBitmap bitmapBefore;
    std::memcpy(&bitmapBefore, &bitmap, sizeof bitmap);

    const int32_t status = fltSave(&request);

    EXPECT_EQ(std::memcmp(&request, &requestBefore, sizeof request), 0);
    EXPECT_EQ(std::memcmp(&bitmap, &bitmapBefore, sizeof bitmap), 0);
    // The request ends with this function, while the Host lives on in the test.
    host.request = nullptr;
    return status;
}

// Fills whole bytes, so the padding bits at the end of a row are random as well. The same seed
// gives the same image each time.
Image randomImage(int32_t width, int32_t height, uint32_t seed) {
    Image image = blankImage(width, height);
    std::mt19937 random(seed);
    for (uint8_t& byte : image.bits) byte = static_cast<uint8_t>(random());
    return image;
}

// A save of 2 rows gives begin, getRow, getRow, end. For a failed row, count that row too.
std::vector<std::string> expectedCalls(int32_t rows, bool withEnd = true) {
    std::vector<std::string> calls = {"begin"};
    calls.insert(calls.end(), static_cast<size_t>(rows), "getRow");
    if (withEnd) calls.push_back("end");
    return calls;
}

// The row numbers in the order they must be asked for: 3 gives 0, 1, 2, and 0 gives an empty list.
std::vector<int32_t> upTo(int32_t count) {
    std::vector<int32_t> rows;
    for (int32_t row = 0; row < count; ++row) rows.push_back(row);
    return rows;
}

// Two marker bytes stand for a file that does not exist, which keeps it apart from a file that was
// created but left empty.
Bytes savedFile() { return kernel::file(FILE_NAME).value_or(Bytes{0xDE, 0xAD}); }

// The coded rows after the 28-byte header. A file shorter than the header comes back whole, so
// that no range starts beyond its end.
Bytes stream(const Bytes& file) { return file.size() < 28 ? file : Bytes(file.begin() + 28, file.end()); }

class Save : public testing_support::KernelTest {
protected:
    // end ran exactly once, last, with the file closed and the coding state gone.
    static void expectEndedCleanly(const Host& host) {
        // Calling back() on an empty list is undefined, so this check has to stop the helper
        // first.
        ASSERT_FALSE(host.calls.empty());
        EXPECT_EQ(host.calls.back(), "end");
        EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "end"), 1);
        EXPECT_EQ(host.openHandlesAtEnd, 0);
        EXPECT_EQ(host.liveBlocksAtEnd, 0);
    }
};

TEST_F(Save, WritesTheHeaderAndTheStream) {
    struct Case {
        const char* what;
        Image image;
        Bytes stream;
    };
    // An image with no rows still gets a stream of 3 bytes. The cases 8 x 2 and 0 x 2 share one
    // stream: for blank rows the width shows only in the header.
    const Case cases[] = {
        {"height 0", blankImage(16, 0), {0x40, 0x00, 0x00}},
        {"1 x 1, pixel 0", blankImage(1, 1), {0x78, 0x00, 0x00}},
        {"8 x 2, all 0", blankImage(8, 2), {0x8A, 0x00, 0x00}},
        {"0 x 2", blankImage(0, 2), {0x8A, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel::reset();
        Host host;
        host.image = c.image;
        ASSERT_EQ(save(host), STATUS_OK);
        expectEndedCleanly(host);
        EXPECT_EQ(host.calls, expectedCalls(c.image.height));
        EXPECT_EQ(host.rowsAsked, upTo(c.image.height));
        const Bytes file = savedFile();
        // With 3 bytes of stream, each of these files is 28 + 3 = 31 bytes long.
        ASSERT_EQ(file.size(), 28 + c.stream.size());
        EXPECT_EQ(testing_support::hex(stream(file)), testing_support::hex(c.stream));
    }
}

// Numbers are stored low byte first: width 0x0123 becomes 23 01 at bytes 10 and 11. The
// resolutions lose their high bits, so 0x12345 becomes 45 23 and -1 becomes FF FF.
TEST_F(Save, HeaderFields) {
    Host host;
    host.image = blankImage(0x0123, 3);
    Page page;
    page.xResolution = 0x12345; // low 16 bits only
    page.yResolution = -1;
    ASSERT_EQ(save(host, page), STATUS_OK);
    const Bytes file = savedFile();
    ASSERT_GE(file.size(), 28u);
    // Palette bytes 11 and 15 of the host's data never reach the file.
    const Bytes header = {'Q',  'B',  'V',  'X',  0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x23, 0x01, 0x03, 0x00,
                          0x45, 0x23, 0xFF, 0xFF, 0x02, 0x00, 0xFF, 0xFE, 0xFD, 0x00, 0x01, 0x02, 0x03, 0x00};
    EXPECT_EQ(testing_support::hex(Bytes(file.begin(), file.begin() + 28)), testing_support::hex(header));

    const std::vector<kernel::OpenCall> opens = kernel::opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, FILE_NAME);
    EXPECT_EQ(opens[0].flags, 0x8302);
    EXPECT_EQ(opens[0].permission, 0x80);
    // The header goes out first and in a write of its own, not joined with the coded rows.
    EXPECT_EQ(kernel::writeSizes().front(), 28u);
}

// Byte 4 gains the bit 0x40 for any orientation other than 0, negative ones included. The value
// itself is not kept.
TEST_F(Save, FlagsTellOnlyWhetherOrientationIsZero) {
    for (const int32_t orientation : {0, 1, 2, -1, INT_MIN}) {
        kernel::reset();
        Host host;
        host.image = blankImage(8, 1);
        Page page;
        page.orientation = orientation;
        ASSERT_EQ(save(host, page), STATUS_OK);
        EXPECT_EQ(savedFile().at(4), orientation == 0 ? 0x01 : 0x41) << orientation;
    }
}

// The new file is 28 + 3 = 31 bytes. Had the open not truncated the old one, its size would still
// be 5000.
TEST_F(Save, ReplacesAnExistingFile) {
    kernel::setFile(FILE_NAME, Bytes(5000, 0x77));
    Host host;
    host.image = blankImage(1, 1);
    ASSERT_EQ(save(host), STATUS_OK);
    EXPECT_EQ(savedFile().size(), 31u);
}

// Refused before the open: no file is created or truncated and no callback runs.
TEST_F(Save, RefusesWhatItCannotSaveBeforeOpening) {
    struct Case {
        int32_t bitsPerPixel, width, height, status;
    };
    const Case cases[] = {
        {8, 16, 16, STATUS_BAD_BITS_PER_PIXEL},
        {0, 16, 16, STATUS_BAD_BITS_PER_PIXEL},
        {-1, 16, 16, STATUS_BAD_BITS_PER_PIXEL},
        {8, -1, 70000, STATUS_BAD_BITS_PER_PIXEL}, // bits per pixel are checked first
        {1, -1, 1, STATUS_BAD_DIMENSIONS},
        {1, 30000, 1, STATUS_BAD_DIMENSIONS},
        {1, 65536 + 16, 1, STATUS_BAD_DIMENSIONS}, // would be saved as width 16
        {1, INT_MIN, 1, STATUS_BAD_DIMENSIONS},
        {1, 1, -1, STATUS_BAD_DIMENSIONS},
        {1, 1, 65536, STATUS_BAD_DIMENSIONS},
        {1, 1, INT_MAX, STATUS_BAD_DIMENSIONS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + " bpp " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        kernel::reset();
        // The old content must survive a refusal, so an open that truncated the file would show
        // here.
        kernel::setFile(FILE_NAME, Bytes{1, 2, 3});
        Host host;
        // The real image stays 1 x 1, as only the claimed size in the page counts: no callback may
        // run to read a pixel.
        host.image = blankImage(1, 1);
        Page page;
        page.bitsPerPixel = c.bitsPerPixel;
        page.width = c.width;
        page.height = c.height;
        EXPECT_EQ(save(host, page), c.status);
        EXPECT_TRUE(host.calls.empty());
        EXPECT_TRUE(kernel::opens().empty());
        EXPECT_EQ(savedFile(), (Bytes{1, 2, 3}));
    }
}

TEST_F(Save, LargestDimensionsAreSaved) {
    struct Case {
        int32_t width, height;
    };
    // The limits themselves are allowed: a row of MAX_WIDTH pixels, and MAX_HEIGHT rows of one
    // pixel.
    for (const Case c : {Case{MAX_WIDTH, 2}, Case{1, MAX_HEIGHT}}) {
        kernel::reset();
        Host host;
        host.image = randomImage(c.width, c.height, 9);
        ASSERT_EQ(save(host), STATUS_OK) << c.width << " x " << c.height;
        EXPECT_EQ(host.rowsAsked.size(), static_cast<size_t>(c.height));
        const Bytes file = savedFile();
        // Puts the stored number together again, low byte first: 0x23 and 0x01 make 0x0123.
        EXPECT_EQ(file[10] | file[11] << 8, c.width);
        EXPECT_EQ(file[12] | file[13] << 8, c.height);
    }
}

// The end callback is owed only once begin has been called. When the open fails, neither runs.
TEST_F(Save, FailedOpenCallsNothing) {
    kernel::faults().failOpen = true;
    Host host;
    host.image = blankImage(8, 8);
    EXPECT_EQ(save(host), STATUS_FILE_CREATE);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Save, FailedBeginIsReturnedAsItIsAndEndStillRuns) {
    // None of these equals STATUS_OK, so each must stop the save and come back unchanged, even 0
    // and positive values.
    for (const int32_t result : {0, 2, -3, int32_t{STATUS_NO_MEMORY}, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(result);
        kernel::reset();
        Host host;
        host.image = blankImage(8, 8);
        host.beginResult = result;
        EXPECT_EQ(save(host), result);
        EXPECT_EQ(host.calls, (std::vector<std::string>{"begin", "end"}));
        expectEndedCleanly(host);
        // The variables begin never filled reach end as they started: zero.
        EXPECT_EQ(host.rowContextAtEnd, 0u);
        EXPECT_EQ(host.rowBufferAtEnd, nullptr);
        EXPECT_EQ(host.paletteDataAtEnd, nullptr);
        // The open has created the file, but the header is written only after begin succeeds, so
        // the file exists and is empty.
        EXPECT_EQ(savedFile(), Bytes{});
    }
}

TEST_F(Save, FailedGetRowIsReturnedAsItIs) {
    for (const int32_t result : {-3, 0, 2, INT_MIN}) {
        SCOPED_TRACE(result);
        kernel::reset();
        Host host;
        host.image = randomImage(16, 10, 2);
        // Rows 0 to 5 are asked for, six calls in all, and none after the failure. The end
        // callback still follows.
        host.failRow = 5;
        host.failRowResult = result;
        EXPECT_EQ(save(host), result);
        EXPECT_EQ(host.rowsAsked, upTo(6));
        EXPECT_EQ(host.calls, expectedCalls(6));
        expectEndedCleanly(host);
        EXPECT_EQ(savedFile().size(), 28u); // rows 0..4 coded, nothing flushed yet
    }
}

TEST_F(Save, RowsOnceEachInOrderWithEndLast) {
    Host host;
    host.image = randomImage(77, 50, 5);
    ASSERT_EQ(save(host), STATUS_OK);
    EXPECT_EQ(host.calls, expectedCalls(50));
    EXPECT_EQ(host.rowsAsked, upTo(50));
    expectEndedCleanly(host);
    // After a good save, end receives the values begin stored, not cleared ones. It needs them to
    // release what begin set up.
    EXPECT_EQ(host.rowContextAtEnd, ROW_CONTEXT);
    EXPECT_EQ(host.rowBufferAtEnd, host.rowBuffer.data());
    EXPECT_EQ(host.paletteDataAtEnd, host.palette);
}

// Every corpus page saved as the reference files were saved gives the same bytes.
TEST_F(Save, CorpusPagesMatchTheReferenceFiles) {
    const auto dir = testing_support::corpusDir();
    if (!dir || !std::filesystem::is_directory(*dir / "kevo")) KEVO_NO_CORPUS("no corpus");
    int compared = 0;
    for (const auto& page : testing_support::corpusPages()) {
        const auto reference = *dir / "kevo" / (page.stem().string() + ".kevo");
        // A page without a reference file is passed over and not counted in compared.
        if (!std::filesystem::exists(reference)) continue;
        SCOPED_TRACE(page.filename().string());
        const auto image = testing_support::readPbm(page);
        ASSERT_TRUE(image.has_value());
        kernel::reset();
        Host host;
        host.image = *image;
        // The filler 0xAB marks palette bytes that should have no effect. Only the two colours,
        // white and then black, are set for the comparison.
        std::memset(host.palette, 0xAB, sizeof host.palette);
        std::memset(host.palette + 8, 0xFF, 3);
        std::memset(host.palette + 12, 0x00, 3);
        ASSERT_EQ(save(host), STATUS_OK);
        const Bytes expected = testing_support::readBytes(reference);
        const Bytes actual = savedFile();
        EXPECT_EQ(actual.size(), expected.size());
        // Reports the position of the first difference in place of printing two whole files. If
        // one file is the beginning of the other, that position is the length of the shorter one.
        if (actual != expected) {
            size_t at = 0;
            while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
            ADD_FAILURE() << "first difference at byte " << at;
        }
        ++compared;
    }
    // Without this check the test would pass when the folder is there but no page has a reference,
    // having compared nothing.
    if (compared == 0) KEVO_NO_CORPUS("no reference files");
}

} // namespace
