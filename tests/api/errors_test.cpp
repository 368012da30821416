// What the C API gives back for bytes that are not a whole, sound file, for arguments it cannot
// use and for callbacks that stop it: statuses, never a crash, and no rows but exact ones.
#include <gtest/gtest.h>

#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include "api_test_support.h"

#ifndef _WIN32 // the memory and path tests need POSIX (Windows' files: tests/win32/api_files_test.cpp)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include "staged_file.h"
#include "support/other_user.h"
#endif

namespace {

using api_testing::Decoded;
using api_testing::Image;

// A small page and its file, shared by the tests here.
const Image& page() {
    // Built once, on the first call, and handed out by reference, so the tests compare against the
    // same pixels. A row is (203 + 7) / 8 = 26 bytes and the page 26 * 97 = 2522 bytes; as 203 is
    // no multiple of 8, the last byte of a row also holds padding bits.
    static const Image image = api_testing::generatedPage(203, 97);
    return image;
}

// Encodes the page once and keeps the bytes for later callers. Tests that damage or cut the file
// must work on a copy, as withHeaderField() and firstBytes() do, because this one vector is also
// the expected value in other tests.
const std::vector<uint8_t>& pageFile() {
    static const std::vector<uint8_t> bytes = [] {
        // Starts as 0, which is not KEVO_OK (see the status text test at the end), so an encode
        // that leaves the status unset is noticed.
        int status = 0;
        auto encoded = api_testing::encode(page(), &status);
        // EXPECT and not ASSERT: the lambda returns a value, and a failing ASSERT can only return
        // from a void function.
        EXPECT_EQ(status, KEVO_OK);
        return encoded;
    }();
    return bytes;
}

// A copy of the file cut after `count` bytes. `count` must not exceed the file's size, since
// nothing here checks it and the iterator would run past the end.
std::vector<uint8_t> firstBytes(size_t count) {
    return {pageFile().begin(), pageFile().begin() + static_cast<std::ptrdiff_t>(count)};
}

// The whole file with one 16-bit header field replaced, low byte first: 30000 is 0x7530, so 0x30
// goes to `offset` and 0x75 to the byte after it. The tests use offset 8 for the bits per pixel
// and 10 for the width.
std::vector<uint8_t> withHeaderField(size_t offset, uint16_t value) {
    std::vector<uint8_t> bytes = pageFile();
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
    return bytes;
}

// Rows below `rows` are all 0-bits; rows above it equal the page's.
void expectExactTop(const Decoded& decoded, int32_t rows) {
    // Whole bytes are compared, so the padding bits at the end of a decoded row must match the
    // page's too.
    const auto rowBytes = static_cast<size_t>(page().rowBytes());
    for (int32_t y = 0; y < page().height; ++y) {
        const uint8_t* got = decoded.image.row(y);
        if (y < rows) {
            // A failing ASSERT leaves only this helper, at the first wrong row; the calling test
            // carries on.
            ASSERT_EQ(std::memcmp(got, page().row(y), rowBytes), 0) << "row " << y;
        } else {
            for (size_t x = 0; x < rowBytes; ++x) ASSERT_EQ(got[x], 0) << "row " << y << " byte " << x;
        }
    }
}

TEST(ApiErrors, BytesThatAreNoWholeHeader) {
    // A sound PBM of one pixel, so it is refused for its kind and not for being cut.
    const uint8_t pbm[] = {'P', '4', '\n', '1', ' ', '1', '\n', 0x80};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
        // The height sits in bytes 12 and 13, so a file cut at 10 bytes cannot give it, while one
        // cut at 18 can, although both fail with the same status. The two unsupported files are
        // whole and still report their height.
        bool described; // width and height are known
    } cases[] = {
        {"no bytes", {}, KEVO_ERROR_NOT_KEVO, false},
        {"a PBM", {pbm, pbm + sizeof pbm}, KEVO_ERROR_NOT_KEVO, false},
        {"3 bytes of the magic", firstBytes(3), KEVO_ERROR_NOT_KEVO, false},
        {"magic and 6 bytes", firstBytes(10), STATUS_FILE_READ, false},
        {"header cut before the palette", firstBytes(18), STATUS_FILE_READ, true},
        {"header without stream", firstBytes(28), STATUS_FILE_READ, true},
        {"2 bits per pixel", withHeaderField(8, 2), KEVO_ERROR_UNSUPPORTED, true},
        {"30000 pixels a row", withHeaderField(10, 30000), KEVO_ERROR_UNSUPPORTED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed first, so that a height of 0 after the call shows that a file without a readable
        // header filled in nothing there.
        KevoInfo info{};
        EXPECT_EQ(kevoProbe(c.bytes.data(), c.bytes.size(), &info), c.status);
        EXPECT_EQ(info.height, c.described ? page().height : 0);
        // Any non-null address will do, as will a size that is not 0: the checks below then prove
        // that a failed kevoDecode() resets both outputs and does not merely leave them alone.
        uint8_t* out = reinterpret_cast<uint8_t*>(&info);
        size_t size = 1;
        EXPECT_EQ(kevoDecode(c.bytes.data(), c.bytes.size(), &out, &size, nullptr), c.status);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

#ifndef _WIN32
TEST(ApiErrors, AFewBytesClaimingTheLargestPageCostNoMemoryInUse) {
    // A header of 29999 x 65535 pixels (a block of 245 MB) with the stream cut after its start:
    // the block is given up at once, never filled.
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind keeps records of its own for every byte of a block";
    // One real row of the greatest width gives a valid header and stream start cheaply; only the
    // height is then falsified. The block claimed is 3750 bytes a row * 65535 rows = 245,756,250
    // bytes.
    const Image row = api_testing::generatedPage(MAX_WIDTH, 1);
    int status = 0;
    std::vector<uint8_t> bytes = api_testing::encode(row, &status);
    ASSERT_EQ(status, KEVO_OK);
    // Keeps the 28 header bytes and at most 12 of the stream. The min() matters because resize()
    // would otherwise lengthen a shorter file with zero bytes instead of cutting it.
    bytes.resize(std::min<size_t>(bytes.size(), 40));
    // Both bytes 0xFF make 65535, the same in either byte order.
    bytes[12] = 0xFF; // the height
    bytes[13] = 0xFF;
    rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    uint8_t* out = nullptr;
    size_t size = 0;
    KevoInfo info{};
    EXPECT_EQ(kevoDecode(bytes.data(), bytes.size(), &out, &size, &info), STATUS_FILE_READ);
    EXPECT_EQ(out, nullptr);
    // The record is filled from the header even though the decode fails, which also shows that the
    // patched height was the one read.
    EXPECT_EQ(info.height, MAX_HEIGHT);
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss counts KiB and is a peak that never falls, so the difference is what the
    // call added to it. The limit of 64 MiB is far below the 245 MB block but leaves room for the
    // decoder's own needs.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
}
#endif

TEST(ApiErrors, TruncatedStreamsKeepTheRowsBeforeTheCut) {
    const std::vector<uint8_t>& whole = pageFile();
    // The row count of the previous, shorter cut; it may only rise as the loop adds a byte at a
    // time.
    int32_t lastRows = 0;
    // Starts at 28, the end of the header, so each cut here falls in the stream; shorter files
    // belong to the header test above.
    for (size_t cut = 28; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        const Decoded decoded = api_testing::decode(firstBytes(cut));
        // KEVO_OK is accepted as well, since a cut need not cost a row. The rows are compared
        // below whatever the status is.
        ASSERT_TRUE(decoded.status == STATUS_FILE_READ || decoded.status == STATUS_BAD_STREAM ||
                    decoded.status == KEVO_OK)
            << decoded.status;
        if (decoded.status != KEVO_OK) {
            ASSERT_LT(decoded.rowsDecoded, page().height);
            // Of the two failures, only running out of bytes lets the caller trust the reported
            // rows. A stream found to be bad does not, even though the rows happen to be compared
            // as exact here.
            ASSERT_EQ(kevoRowsExact(decoded.status), decoded.status == STATUS_FILE_READ);
        }
        ASSERT_GE(decoded.rowsDecoded, lastRows); // more bytes never give fewer rows
        lastRows = decoded.rowsDecoded;
        // Also checks the far side of the cut: rows from rowsDecoded on must be cleared, not left
        // with whatever was half decoded.
        expectExactTop(decoded, decoded.rowsDecoded);
    }
    // Half the stream holds about half the rows.
    const Decoded half = api_testing::decode(firstBytes(28 + (whole.size() - 28) / 2));
    // Here the status is fixed, unlike in the loop: with half the stream gone, the decoder must
    // run out of bytes.
    EXPECT_EQ(half.status, STATUS_FILE_READ);
    // The bound is a quarter, 97 / 4 = 24 rows, because rows do not take equal shares of the
    // stream.
    EXPECT_GT(half.rowsDecoded, page().height / 4);
}

// Damaged data is found rows after the damaged byte: the status says the rows are not exact,
// and on this page some flips do give wrong rows above the one where the damage was found.
TEST(ApiErrors, DamagedStreamsGiveStatusesAndClearedRowsAndClaimNoExactRows) {
    int failures = 0, wrongAbove = 0;
    const auto rowBytes = static_cast<size_t>(page().rowBytes());
    // Every seventh byte of the stream is damaged in turn, each time in a fresh copy; the header
    // is left alone so that the failures come from the stream.
    for (size_t at = 28; at < pageFile().size(); at += 7) {
        std::vector<uint8_t> bytes = pageFile();
        // XOR with a value other than 0 is sure to change the byte, whatever it held; this one
        // flips four of its bits.
        bytes[at] ^= 0x5A;
        const Decoded decoded = api_testing::decode(bytes);
        ASSERT_TRUE(decoded.status == KEVO_OK || decoded.status == STATUS_BAD_STREAM ||
                    decoded.status == STATUS_FILE_READ)
            << decoded.status;
        // Damage can pass unnoticed and still give KEVO_OK. Such a result has no reported row to
        // check against, so it is not counted.
        if (decoded.status == KEVO_OK) continue;
        ++failures;
        ASSERT_LT(decoded.rowsDecoded, page().height);
        // The first byte after the reported rows: with 40 rows decoded it is 26 * 40 = 1040, and
        // everything from there to the end must be 0.
        for (size_t i = rowBytes * static_cast<size_t>(decoded.rowsDecoded); i < decoded.image.bits.size(); ++i)
            ASSERT_EQ(decoded.image.bits[i], 0) << "byte " << i << " after damage at " << at;
        // Only STATUS_BAD_STREAM counts towards the wrong rows below, as that is the status whose
        // rows are declared not exact.
        if (decoded.status != STATUS_BAD_STREAM) continue;
        EXPECT_FALSE(kevoRowsExact(decoded.status));
        if (std::memcmp(decoded.image.bits.data(), page().bits.data(),
                        rowBytes * static_cast<size_t>(decoded.rowsDecoded)) != 0)
            ++wrongAbove;
    }
    EXPECT_GT(failures, 0);
    // Keeps the test meaningful: if the page or the encoder changes so that no flip spoils an
    // earlier row, the reason for calling the rows not exact is no longer shown here, and this
    // says so.
    EXPECT_GT(wrongAbove, 0) << "no damaged stream here gave wrong rows above the reported one";
}

// Decoding into part of a wider bitmap never touches the bytes between the rows, even when the
// decode fails part way; the rows it did not reach are colour 0.
TEST(ApiErrors, AFailedDecodeIntoAWiderBitmapLeavesTheBytesBetweenRows) {
    const auto rowBytes = static_cast<size_t>(page().rowBytes());
    // 26 bytes of pixels and a gap of 3, so a row starts every 29 bytes.
    const size_t stride = rowBytes + 3;
    const auto height = static_cast<size_t>(page().height);
    const std::vector<uint8_t> cut = firstBytes(28 + (pageFile().size() - 28) / 2);
    // The filler is neither 0 nor the same as a cleared byte, so a gap that was cleared along with
    // its row is told apart from one left alone. The last row has its gap in the buffer too.
    std::vector<uint8_t> wider(stride * height, 0xA5);
    int32_t rows = -1;
    ASSERT_EQ(kevoDecodeInto(cut.data(), cut.size(), wider.data(), wider.size(), stride, nullptr, &rows),
              STATUS_FILE_READ);
    // The decode has to stop part way for the test to say anything: with no rows done, the
    // comparison with the page below would never run.
    ASSERT_GT(rows, 0);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* got = wider.data() + y * stride;
        if (y < static_cast<size_t>(rows)) {
            ASSERT_EQ(std::memcmp(got, page().row(static_cast<int32_t>(y)), rowBytes), 0) << "row " << y;
        } else {
            ASSERT_EQ(std::count(got, got + rowBytes, 0), static_cast<std::ptrdiff_t>(rowBytes)) << "row " << y;
        }
        // All 3 gap bytes must keep the filler, after the decoded rows as well as after the
        // cleared ones.
        ASSERT_EQ(std::count(got + rowBytes, got + stride, 0xA5), 3) << "the gap after row " << y;
    }
}

TEST(ApiErrors, BuffersAndArgumentsThatCannotBeUsed) {
    const std::vector<uint8_t>& file = pageFile();
    const auto rowBytes = static_cast<size_t>(page().rowBytes());
    // The exact size for packed rows, 26 * 97 = 2522 bytes. The buffer is one byte larger and
    // filled with a marker, so a write by any of the refused calls shows up at the end.
    const size_t need = rowBytes * static_cast<size_t>(page().height);
    std::vector<uint8_t> buffer(need + 1, 0xA5);
    uint8_t* out = nullptr;
    size_t size = 0;
    KevoInfo info{};
    int32_t rows = 0;
    // Lambdas without captures turn into plain function pointers, which the C API needs. These two
    // report success, so a refusal in the table comes from the missing partner and not from a
    // callback.
    auto source = [](void*, int32_t, uint8_t*, size_t) { return 0; };
    auto writer = [](void*, const uint8_t*, size_t) { return 0; };
    KevoSettings farAway{};
    kevoDefaultSettings(&farAway);
    // One more than fits in 16 bits; 65535 itself is accepted, as the settings test shows.
    farAway.yResolution = 65536;
    KevoSettings negative{};
    kevoDefaultSettings(&negative);
    negative.xResolution = -1;
    const uint8_t* rowsIn = page().bits.data();
    const int32_t w = page().width, h = page().height;

    // `status` holds the result of a call made while the table is being initialised. The calls
    // therefore run in the order written, all before the first check, and share `out`, `size`,
    // `info` and `rows`. The limits are tried one step outside: 30000 pixels a row when 29999 is
    // the most, and 65536 rows, refused even at width 0 where there would be no pixels to store.
    struct Case {
        const char* what;
        int status;
        int expected;
    } cases[] = {
        {"buffer one byte short", kevoDecodeInto(file.data(), file.size(), buffer.data(), need - 1, rowBytes, &info, &rows),
         KEVO_ERROR_BUFFER_TOO_SMALL},
        {"stride one byte short",
         kevoDecodeInto(file.data(), file.size(), buffer.data(), need, rowBytes - 1, &info, &rows),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"no output buffer", kevoDecodeInto(file.data(), file.size(), nullptr, need, rowBytes, &info, &rows),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"no bytes but a size", kevoProbe(nullptr, 10, &info), KEVO_ERROR_INVALID_ARGUMENT},
        {"probe without a record", kevoProbe(file.data(), file.size(), nullptr), KEVO_ERROR_INVALID_ARGUMENT},
        {"decode without a place for the block", kevoDecode(file.data(), file.size(), nullptr, &size, &info),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"decode without a sink", kevoDecodeRows(file.data(), file.size(), nullptr, nullptr, &info, &rows),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"negative width", kevoEncode(rowsIn, rowBytes, -1, h, nullptr, &out, &size), STATUS_BAD_DIMENSIONS},
        {"30000 pixels a row", kevoEncode(rowsIn, 3750, 30000, 1, nullptr, &out, &size), STATUS_BAD_DIMENSIONS},
        {"65536 rows", kevoEncode(rowsIn, 0, 0, 65536, nullptr, &out, &size), STATUS_BAD_DIMENSIONS},
        {"encode stride short", kevoEncode(rowsIn, rowBytes - 1, w, h, nullptr, &out, &size),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"encode without rows", kevoEncode(nullptr, rowBytes, w, h, nullptr, &out, &size),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"encode stride past the address space", kevoEncode(rowsIn, SIZE_MAX, w, h, nullptr, &out, &size),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"resolution above 65535", kevoEncode(rowsIn, rowBytes, w, h, &farAway, &out, &size),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"negative resolution", kevoEncode(rowsIn, rowBytes, w, h, &negative, &out, &size),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"encode without a place for the block", kevoEncode(rowsIn, rowBytes, w, h, nullptr, nullptr, &size),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"encode without a source", kevoEncodeRows(nullptr, nullptr, w, h, nullptr, writer, nullptr),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"encode without a writer", kevoEncodeRows(source, nullptr, w, h, nullptr, nullptr, nullptr),
         KEVO_ERROR_INVALID_ARGUMENT},
        {"probe without a path", kevoProbeFile(nullptr, &info), KEVO_ERROR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
    // Holds for the encode calls together: none of them may hand out a block, so there is none to
    // free.
    EXPECT_EQ(out, nullptr);
    // Nothing was written into a buffer that was refused.
    for (uint8_t byte : buffer) ASSERT_EQ(byte, 0xA5);
}

TEST(ApiErrors, CallbacksThatStopTheCall) {
    const std::vector<uint8_t>& file = pageFile();
    // State passed through the API's `user` pointer. `at` is the row to stop at for the sink and
    // the source, but the number of the call to stop at for the writer; -1 matches neither, so
    // that callback never stops anything.
    struct Stop {
        int32_t at;
        int32_t calls = 0;
    };
    auto sink = [](void* user, int32_t row, const uint8_t*, size_t) {
        auto* stop = static_cast<Stop*>(user);
        ++stop->calls;
        // A return value other than 0 asks the API to stop; the source below uses -1 for the same
        // purpose, so the sign makes no difference.
        return row == stop->at ? 1 : 0;
    };
    Stop sinkStop{5};
    int32_t rows = -1;
    EXPECT_EQ(kevoDecodeRows(file.data(), file.size(), sink, &sinkStop, nullptr, &rows), KEVO_ERROR_CALLBACK);
    // Rows count from 0. Rows 0 to 4 were accepted and row 5 was refused, so 5 rows are reported
    // although the sink was called 6 times.
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(sinkStop.calls, 6);

    auto source = [](void* user, int32_t row, uint8_t* packed, size_t bytes) {
        auto* stop = static_cast<Stop*>(user);
        ++stop->calls;
        // The row buffer is the source's to fill; zeroing it gives the encoder defined pixels.
        std::memset(packed, 0, bytes);
        return row == stop->at ? -1 : 0;
    };
    auto writer = [](void* user, const uint8_t*, size_t) {
        auto* stop = static_cast<Stop*>(user);
        // The count is raised before the comparison, so `at` = 1 stops the very first write.
        return ++stop->calls == stop->at ? 1 : 0;
    };
    Stop sourceStop{3}, neverStop{-1};
    EXPECT_EQ(kevoEncodeRows(source, &sourceStop, 100, 50, nullptr, writer, &neverStop), KEVO_ERROR_CALLBACK);
    // Rows 0 to 3 were asked for, and none after the refusal at row 3.
    EXPECT_EQ(sourceStop.calls, 4);
    Stop firstWrite{1};
    Stop allRows{-1};
    EXPECT_EQ(kevoEncodeRows(source, &allRows, 100, 50, nullptr, writer, &firstWrite), KEVO_ERROR_CALLBACK);
    // After a refused write the writer is not called again, not even to finish the file.
    EXPECT_EQ(firstWrite.calls, 1);
}

TEST(ApiErrors, EverySettingReachesTheFile) {
    KevoSettings settings{};
    kevoDefaultSettings(&settings);
    settings.xResolution = 200;
    // The largest resolution a 16-bit field can hold. Read back as a signed value it would turn
    // into -1, which the check after decoding would catch.
    settings.yResolution = 65535;
    settings.orientation = 7;
    // Six different bytes, so swapped entries or swapped channels cannot pass. In the file each
    // entry takes four bytes, three colour bytes and a 0, which puts the palette at 20 to 27, just
    // before the stream.
    const uint8_t colour0[3] = {0x10, 0x20, 0x30}, colour1[3] = {0xF0, 0xE0, 0xD0};
    std::memcpy(settings.palette[0], colour0, 3);
    std::memcpy(settings.palette[1], colour1, 3);
    int status = 0;
    const std::vector<uint8_t> bytes = api_testing::encode(page(), &status, &settings);
    ASSERT_EQ(status, KEVO_OK);
    // The colours are stored in the order given, entry 0 first.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 28),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0, 0xF0, 0xE0, 0xD0, 0}));
    const Decoded decoded = api_testing::decode(bytes);
    ASSERT_EQ(decoded.status, KEVO_OK);
    EXPECT_EQ(decoded.info.xResolution, 200);
    EXPECT_EQ(decoded.info.yResolution, 65535);
    EXPECT_EQ(decoded.info.orientation, 2);
    EXPECT_EQ(std::memcmp(decoded.info.palette[0], colour0, 3), 0);
    EXPECT_EQ(std::memcmp(decoded.info.palette[1], colour1, 3), 0);
    EXPECT_EQ(decoded.image.bits, page().bits); // the palette does not change which bits are 1
}

TEST(ApiErrors, PaddingBitsAndWideStridesDoNotReachTheFile) {
    const Image& clean = page();
    const auto rowBytes = static_cast<size_t>(clean.rowBytes());
    const size_t stride = rowBytes + 3;
    // Everything starts as 1-bits, so the 3 gap bytes after each row stay noisy when the real rows
    // are copied in.
    std::vector<uint8_t> noisy(stride * static_cast<size_t>(clean.height), 0xFF);
    for (int32_t y = 0; y < clean.height; ++y) {
        uint8_t* row = noisy.data() + static_cast<size_t>(y) * stride;
        std::memcpy(row, clean.row(y), rowBytes);
        // 203 = 25 * 8 + 3: the last byte of a row carries 3 pixels in its high bits, and 0x1F
        // sets the 5 bits below them.
        row[rowBytes - 1] |= 0x1F; // 203 pixels: the last 5 bits of a row are padding
    }
    uint8_t* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(kevoEncode(noisy.data(), stride, clean.width, clean.height, nullptr, &out, &size), KEVO_OK);
    // The file must equal, byte for byte, the one made from the clean page; comparing decoded
    // pixels alone would not show noise that had reached the stream.
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), pageFile());
    // The block from kevoEncode() belongs to the caller and goes back through kevoFree().
    kevoFree(out);
}

TEST(ApiErrors, EmptyImagesRoundTrip) {
    // Sizes without pixels because of the width, the height or both, then the smallest page with a
    // pixel and one of the greatest width.
    const std::pair<int32_t, int32_t> sizes[] = {{0, 0}, {0, 9}, {13, 0}, {1, 1}, {29999, 2}};
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Image image = api_testing::generatedPage(width, height, 3);
        int status = 0;
        const std::vector<uint8_t> bytes = api_testing::encode(image, &status);
        ASSERT_EQ(status, KEVO_OK);
        uint8_t* out = nullptr;
        // Set to a wrong value first, so that a page without pixels proves that the size is
        // written as 0.
        size_t size = 1;
        KevoInfo info{};
        ASSERT_EQ(kevoDecode(bytes.data(), bytes.size(), &out, &size, &info), KEVO_OK);
        EXPECT_NE(out, nullptr); // a block even for no pixels
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), image.bits);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
        kevoFree(out);
        if (image.bits.empty()) {
            // No pixels: no buffer is needed, and none is touched.
            int32_t rows = -1;
            // The stride is still the exact one for the width: 2 bytes for 13 pixels, 0 for a
            // width of 0. A null buffer is refused elsewhere in this file, but is accepted here
            // since no byte has to be stored.
            EXPECT_EQ(kevoDecodeInto(bytes.data(), bytes.size(), nullptr, 0, (width + 7) / 8, &info, &rows), KEVO_OK);
            // Rows are counted even if they hold no bytes: the page of 0 x 9 reports 9.
            EXPECT_EQ(rows, height);
        }
    }
}

#ifndef _WIN32
// Gives each test a folder named after it, so tests do not meet each other's files and may count
// the entries in their own folder to find leftovers.
class ApiPathErrors : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = api_testing::scratchDir("kevo_api_" +
                                       std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    // remove_all() deletes a symbolic link itself and does not follow it, so the tests with links
    // are cleaned up without touching anything a link points to.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    // Writes the shared page with the default settings, so a successful call can be checked
    // against pageFile(). It only returns the status, with no test assertions, which lets forked
    // children use it as well.
    int encodeTo(const std::string& path) const {
        return kevoEncodeFile(path.c_str(), page().bits.data(), static_cast<size_t>(page().rowBytes()), page().width,
                              page().height, nullptr);
    }
    std::filesystem::path dir_;
};

TEST_F(ApiPathErrors, MissingFilesAndFolders) {
    KevoInfo info{};
    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(kevoProbeFile(at("absent.kevo").c_str(), &info), STATUS_FILE_OPEN);
    EXPECT_EQ(kevoDecodeFile(at("absent.kevo").c_str(), &out, &size, &info), STATUS_FILE_OPEN);
    EXPECT_EQ(out, nullptr);
    // The missing folder is not created on the way: the call fails to create its file.
    EXPECT_EQ(encodeTo(at("absent/page.kevo")), STATUS_FILE_CREATE);
    EXPECT_EQ(kevoProbeFile(dir_.string().c_str(), &info), STATUS_FILE_READ); // a folder opens, but reads fail
    testing_support::writeBytes(at("page.pbm"), {'P', '4', '\n', '1', ' ', '1', '\n', 0x80});
    EXPECT_EQ(kevoDecodeFile(at("page.pbm").c_str(), &out, &size, &info), KEVO_ERROR_NOT_KEVO);
}

TEST_F(ApiPathErrors, AFullDeviceGivesAWriteFailureAndIsLeftInPlace) {
    // A node of the full device in the test's own folder: every write fails with "no space".
    const std::string full = at("full");
    // Making a device node usually needs root, so the test is skipped where that is refused.
    if (::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) GTEST_SKIP() << "cannot make a device node here";
    EXPECT_EQ(encodeTo(full), STATUS_FILE_WRITE);
    // A failed write must not delete the node, and the node must not be swapped for a regular
    // file, as an ordinary target would be.
    EXPECT_TRUE(std::filesystem::is_character_file(full));
}

TEST_F(ApiPathErrors, AReplacedFileKeepsItsPermissionsAndNothingIsLeftBeside) {
    const std::string path = at("page.kevo");
    testing_support::writeBytes(path, {'o', 'l', 'd'});
    // Mode 0640 differs from the 0644 a new file gets under the common umask of 022, so the check
    // below can tell kept permissions from fresh ones.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    ASSERT_EQ(encodeTo(path), KEVO_OK);
    EXPECT_EQ(testing_support::readBytes(path), pageFile());
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // Counts the folder's entries: only the page itself may be there, so a temporary file left
    // behind would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(ApiPathErrors, ALongNameThatFitsItsFolderIsWrittenAndReplaced) {
    // 250 bytes: the name fits its folder, the same name with a suffix would not.
    const std::string path = at(std::string(245, 'a') + ".kevo");
    // The first pass creates the file; the second finds it there and has to replace it.
    for (const char* what : {"new", "replaced"}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(encodeTo(path), KEVO_OK);
        EXPECT_EQ(testing_support::readBytes(path), pageFile());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
    }
}

TEST_F(ApiPathErrors, WhileItIsWrittenAReplacementIsPrivate) {
    // The module's open of a staged stream, as kevoEncodeFile makes it: a file that only its owner
    // may read replaces its like, and other users cannot read the new contents on the way.
    const std::string path = at("private.kevo");
    testing_support::writeBytes(path, {'o', 'l', 'd'});
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The steps follow one another on the same `job`: stage the file, open the stream by job.name,
    // close it, then finish with a status. Doing them by hand stops the work midway, where the
    // temporary file can be looked at.
    kevo_api::CallRecord job;
    kevo_api::CallScope scope(job);
    kevo_api::StagedFile staged;
    ASSERT_EQ(kevo_api::stageFile(job, path.c_str(), staged), KEVO_OK);
    ASSERT_NE(staged.temporary, nullptr);
    const int32_t handle = hostOpen(job.name, HOST_OPEN_BINARY | HOST_OPEN_TRUNCATE | HOST_OPEN_CREATE |
                                                  HOST_OPEN_READ_WRITE, HOST_PERMISSION_WRITE);
    ASSERT_GE(handle, 0);
    struct stat made {};
    ASSERT_EQ(::stat(staged.temporary, &made), 0);
    // 077 picks the permission bits of the group and of others; each of them must be off while the
    // file is open. The message prints the full mode in octal.
    EXPECT_EQ(made.st_mode & 077, 0u) << std::oct << (made.st_mode & 07777);
    // Closed before finishFile(), which settles what becomes of the temporary file.
    hostClose(handle);
    // Finishing with a failure stands in for a write that went wrong: the same status comes back,
    // the old contents stay, and the temporary file is gone.
    EXPECT_EQ(kevo_api::finishFile(job, staged, STATUS_FILE_WRITE), STATUS_FILE_WRITE);
    EXPECT_EQ(testing_support::readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}
TEST_F(ApiPathErrors, ALinkIsFollowedAndItsTargetReplacedWhole) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "real");
    testing_support::writeBytes(at("real/page.kevo"), {'o', 'l', 'd'});
    // Relative targets are resolved from the folder that holds the link, so these work wherever
    // the scratch folder is. The three names tried below reach the same file through a link to the
    // file, a link to its folder, and a link to a link.
    fs::create_symlink("real/page.kevo", dir_ / "file-link");
    fs::create_symlink("real", dir_ / "folder-link");
    fs::create_symlink("file-link", dir_ / "link-to-link");
    for (const char* name : {"file-link", "folder-link/page.kevo", "link-to-link"}) {
        SCOPED_TRACE(name);
        // Past a file size limit (in a child of its own, the limit being the process's): the
        // write fails, and the link's target is still the old file.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default SIGXFSZ ends the process when a file grows past the limit. Ignored, it
            // lets the write fail with an error that the encoder can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // 64 bytes for both the soft and the hard limit, too few for the page's file. An
            // ordinary process cannot raise a lowered hard limit again, one more reason to do this
            // in a child.
            const rlimit limit{64, 64};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(encodeTo(at(name)) == STATUS_FILE_WRITE ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child tells its result through its exit code. One ended by a signal fails here too,
        // as WIFEXITED is then false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(testing_support::readBytes(at("real/page.kevo")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        // Without a limit the target is replaced and the links stay.
        ASSERT_EQ(encodeTo(at(name)), KEVO_OK);
        EXPECT_EQ(testing_support::readBytes(at("real/page.kevo")), pageFile());
        for (const char* link : {"file-link", "folder-link", "link-to-link"}) EXPECT_TRUE(fs::is_symlink(dir_ / link));
        // Looks in the target's folder, not in the one holding the link, and expects the page
        // alone there.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
        // Puts the old contents back so that the next link starts from the same state.
        testing_support::writeBytes(at("real/page.kevo"), {'o', 'l', 'd'});
    }
}

TEST_F(ApiPathErrors, AnotherUsersObjectsInASharedFolderAreRefused) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "objects of another user need root";
    const testing_support::OtherUser other;
    if (!other.made()) GTEST_SKIP() << "cannot make a second user";
    const fs::path shared = dir_ / "shared", victim = dir_ / "victim";
    auto own = [&](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), other.uid(), other.gid()), 0); };
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* target;
        int expected;
    };
    const std::vector<Case> cases = {
        {"a link to a folder on the way", [&] { fs::create_symlink("../victim", shared / "d"); own(shared / "d"); },
         "shared/d/page.kevo", STATUS_FILE_CREATE},
        {"a link as the last name", [&] { fs::create_symlink("../victim/page.kevo", shared / "page.kevo"); own(shared / "page.kevo"); },
         "shared/page.kevo", STATUS_FILE_CREATE},
        {"a file", [&] {
             testing_support::writeBytes(shared / "page.kevo", {'o', 'l', 'd'});
             ::chmod((shared / "page.kevo").c_str(), 0666);
             own(shared / "page.kevo");
         }, "shared/page.kevo", STATUS_FILE_CREATE},
        {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo((shared / "page.kevo").c_str(), 0666), 0); own(shared / "page.kevo"); },
         "shared/page.kevo", STATUS_FILE_CREATE},
        {"their link inside their folder", [&] {
             fs::create_directory(shared / "theirs");
             own(shared / "theirs");
             fs::create_symlink("../../victim/page.kevo", shared / "theirs/page.kevo");
             own(shared / "theirs/page.kevo");
         }, "shared/theirs/page.kevo", STATUS_FILE_CREATE},
        {"their link to a folder, deeper in their folder", [&] {
             fs::create_directories(shared / "theirs/sub");
             own(shared / "theirs");
             own(shared / "theirs/sub");
             fs::create_symlink("../../../victim", shared / "theirs/sub/d");
             own(shared / "theirs/sub/d");
         }, "shared/theirs/sub/d/page.kevo", STATUS_FILE_CREATE},
        {"a hard link to a file of ours", [&] { fs::create_hard_link(victim / "page.kevo", shared / "page.kevo"); },
         "shared/page.kevo", STATUS_FILE_CREATE},
        {"our own link to a folder", [&] { fs::create_symlink("../victim", shared / "d"); }, "shared/d/page.kevo", KEVO_OK},
        {"our own link inside their folder, which they may swap for a link", [&] {
             fs::create_directory(shared / "theirs");
             own(shared / "theirs");
             fs::create_symlink("../../victim/page.kevo", shared / "theirs/page.kevo");
         }, "shared/theirs/page.kevo", STATUS_FILE_CREATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(shared);
        fs::create_directories(victim);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        testing_support::writeBytes(victim / "page.kevo", {'o', 'l', 'd'});
        c.plant();
        // A FIFO would block the call for ever: it runs in a child that the test can end.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(20);
            ::_exit(encodeTo(at(c.target)) == c.expected ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto inVictim = testing_support::readBytes(victim / "page.kevo");
        if (c.expected == KEVO_OK) {
            EXPECT_EQ(inVictim, pageFile());
        } else {
            EXPECT_EQ(inVictim, (std::vector<uint8_t>{'o', 'l', 'd'}));
            if (fs::is_regular_file(fs::symlink_status(shared / "page.kevo"))) {
                EXPECT_EQ(testing_support::readBytes(shared / "page.kevo"), (std::vector<uint8_t>{'o', 'l', 'd'}));
            }
        }
        for (const auto& entry : fs::directory_iterator(shared))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
        fs::remove_all(shared);
        fs::remove_all(victim);
    }
}

TEST_F(ApiPathErrors, AReplacementKeepsNoSetuidBitsAndFollowsTheUmask) {
    const std::string path = at("page.kevo");
    // The umask belongs to the whole process. A fixed value makes the expected modes independent
    // of the environment, and the previous one is put back after the loop.
    const mode_t previous = ::umask(022);
    // The new mode is the old one without its setuid and setgid bits and without what the umask
    // takes away: 04777 loses 04000 and then 022, giving 0755; 02640 loses 02000 and keeps 0640,
    // which the umask does not touch.
    for (const auto& [before, after] : std::vector<std::pair<mode_t, mode_t>>{{0666, 0644}, {04777, 0755}, {02640, 0640}}) {
        SCOPED_TRACE(before);
        testing_support::writeBytes(path, {'o', 'l', 'd'});
        // chmod() is not subject to the umask, so the file really has the mode `before` on each
        // pass, whatever the previous replacement left.
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        ASSERT_EQ(encodeTo(path), KEVO_OK);
        struct stat made {};
        ASSERT_EQ(::stat(path.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, after) << std::oct << (made.st_mode & 07777);
    }
    ::umask(previous);
}
#endif

TEST(ApiStatusText, EveryStatusHasItsOwnWords) {
    // Kept by hand: a new status is covered only once it is added here.
    const int statuses[] = {KEVO_OK,
                            STATUS_NO_MEMORY,
                            STATUS_FILE_WRITE,
                            STATUS_FILE_READ,
                            STATUS_NO_FILE_NAME,
                            STATUS_FILE_OPEN,
                            STATUS_FILE_CREATE,
                            STATUS_BAD_BITS_PER_PIXEL,
                            STATUS_BAD_DIMENSIONS,
                            STATUS_BAD_STREAM,
                            KEVO_ERROR_NOT_KEVO,
                            KEVO_ERROR_INVALID_ARGUMENT,
                            KEVO_ERROR_BUFFER_TOO_SMALL,
                            KEVO_ERROR_UNSUPPORTED,
                            KEVO_ERROR_CALLBACK,
                            KEVO_ERROR_TOO_LARGE};
    std::set<std::string> seen;
    for (int status : statuses) {
        const std::string text = kevoStatusText(status);
        EXPECT_NE(text, "unknown status") << status;
        // insert() reports false for a text already in the set, so two statuses sharing their
        // words fail, with the second one named.
        EXPECT_TRUE(seen.insert(text).second) << status << ": " << text;
    }
    // 0 is no status at all, not even success: KEVO_OK has words of its own above. Callers must
    // compare with KEVO_OK and not test for 0.
    EXPECT_STREQ(kevoStatusText(0), "unknown status");
    // Pins the exact wording, so a change to this text has to be made here too.
    EXPECT_STREQ(kevoStatusText(STATUS_FILE_READ), "the file is truncated or could not be read");
}

// The headers' version is one: the numbers and the string agree, and the library says the same.
TEST(ApiVersion, HeadersAndLibraryTellOneVersion) {
    const std::string numbers = std::to_string(KEVO_VERSION_MAJOR) + "." + std::to_string(KEVO_VERSION_MINOR) + "." +
                                std::to_string(KEVO_VERSION_PATCH);
    EXPECT_EQ(numbers, KEVO_VERSION_STRING);
    EXPECT_STREQ(kevoVersion(), KEVO_VERSION_STRING);
}

} // namespace
