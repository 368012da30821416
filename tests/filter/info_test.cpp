// fltInfo through the POSIX kernel on real temporary files.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Builds the 28 bytes by hand, low byte first, without the library's writer: magic, flags, six
// 16-bit fields and two palette entries. The last 16-bit field is fixed at 2. Bits per pixel comes
// before width and height.
std::vector<uint8_t> header(uint32_t flags, uint16_t bitsPerPixel, uint16_t width, uint16_t height,
                            uint16_t xRes = 300, uint16_t yRes = 200) {
    std::vector<uint8_t> bytes = {'Q', 'B', 'V', 'X'};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    for (uint16_t field : {bitsPerPixel, width, height, xRes, yRes, uint16_t{2}}) {
        bytes.push_back(static_cast<uint8_t>(field));
        bytes.push_back(static_cast<uint8_t>(field >> 8));
    }
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0});
    return bytes;
}

struct Probe {
    int32_t result;
    FltFileInfo info;
};

// Any byte of the record that still holds this value after a probe counts as not written.
constexpr uint8_t PATTERN = 0x5A;

// Writes `bytes` to a temporary file, opens it through the kernel and probes it, with the
// record filled with a pattern first. `atEnd` leaves the handle at the end of the file.
Probe probe(const std::vector<uint8_t>& bytes, bool atEnd = false) {
    // The test's name is part of the path, so different tests do not share a file. Probes within
    // one test reuse the path, which works because each removes its file before returning.
    const auto path = std::filesystem::temp_directory_path() /
                      ("kevo-info-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".kevo");
    testing_support::writeBytes(path, bytes);
    Probe result{};
    std::memset(&result.info, PATTERN, sizeof result.info);
    const int32_t handle = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERMISSION_READ);
    EXPECT_GE(handle, 0);
    if (atEnd) hostSeek(handle, 0, 2);
    FltInfoRequest request{};
    request.file = handle;
    request.info = &result.info;
    result.result = fltInfo(&request);
    hostClose(handle);
    std::filesystem::remove(path);
    return result;
}

// Compares the whole record, so one stored field is enough to make this false.
bool untouched(const FltFileInfo& info) {
    FltFileInfo pattern;
    std::memset(&pattern, PATTERN, sizeof pattern);
    return std::memcmp(&info, &pattern, sizeof info) == 0;
}

// The order here is width, height, bits per pixel, unlike the arguments of header().
struct SizeCase {
    uint16_t width, height, bitsPerPixel;
    uint32_t imageSize;
};

// A row takes its bits rounded up to 32-bit words. 100 pixels at 1 bit need 4 words, 16 bytes, and
// 50 rows give 800. 33 pixels need a second word, so 8 bytes; 10 pixels at 24 bits are 240 bits, 8
// words, 32 bytes. A zero width or height is still a success, with size 0.
TEST(Info, ImageSizePadsRowsToWholeWords) {
    const SizeCase cases[] = {
        {100, 50, 1, 800}, {1, 1, 1, 4}, {32, 1, 1, 4}, {33, 1, 1, 8}, {0, 50, 1, 0}, {100, 0, 1, 0},
        {10, 1, 24, 32}, {65535, 65535, 1, 8192u * 4 / 4 * 65535u},
    };
    for (const SizeCase& c : cases) {
        const Probe p = probe(header(0x01, c.bitsPerPixel, c.width, c.height));
        EXPECT_EQ(p.result, 1) << c.width << "x" << c.height;
        EXPECT_EQ(p.info.imageSize, c.imageSize) << c.width << "x" << c.height << "x" << c.bitsPerPixel;
        EXPECT_EQ(p.info.width, c.width);
        EXPECT_EQ(p.info.height, c.height);
        EXPECT_EQ(p.info.bitsPerPixel, c.bitsPerPixel);
    }
}

TEST(Info, FillsExactlyTheNamedFields) {
    const Probe p = probe(header(0x01, 1, 100, 50, 300, 200));
    ASSERT_EQ(p.result, 1);
    const FltFileInfo& info = p.info;
    EXPECT_EQ(info.formatId, 26);
    EXPECT_EQ(info.xResolution, 300);
    EXPECT_EQ(info.yResolution, 200);
    EXPECT_EQ(info.orientation, 0);
    EXPECT_EQ(info.hostValue1, 0);
    EXPECT_EQ(info.hostValue2, 1);
    // The 17 bytes are the 16 characters and the terminating zero; the bytes after them must keep
    // the pattern.
    EXPECT_EQ(std::memcmp(info.formatName, "KEVO Proprietary", 17), 0);
    for (int i = 17; i < 20; ++i) EXPECT_EQ(static_cast<uint8_t>(info.formatName[i]), PATTERN);
    for (uint8_t byte : info.hostFields0) EXPECT_EQ(byte, PATTERN);
    for (uint8_t byte : info.hostFields1) EXPECT_EQ(byte, PATTERN);
    for (uint8_t byte : info.hostFields2) EXPECT_EQ(byte, PATTERN);
    // The flags word is updated rather than replaced: its earlier bits must survive beside 0x40.
    EXPECT_EQ(info.flags, 0x5A5A5A5Au | 0x40u);
}

TEST(Info, OrientationFromFlags) {
    EXPECT_EQ(probe(header(0x41, 1, 8, 8)).info.orientation, 2);
    EXPECT_EQ(probe(header(0x01, 1, 8, 8)).info.orientation, 0);
    EXPECT_EQ(probe(header(0x100, 1, 8, 8)).info.orientation, 0);
}

// Covers an empty file, one of 17 bytes, a magic wrong only in its fourth byte, and a file shorter
// than the magic.
TEST(Info, RefusesShortFilesAndOtherMagicsWithoutTouchingTheRecord) {
    std::vector<uint8_t> wrongMagic = header(0x01, 1, 8, 8);
    wrongMagic[3] = 'Y';
    const std::vector<uint8_t> good = header(0x01, 1, 8, 8);
    const std::vector<std::vector<uint8_t>> files = {
        {}, std::vector<uint8_t>(good.begin(), good.begin() + 17), wrongMagic, {'P', '4', '\n'}};
    for (const auto& bytes : files) {
        const Probe p = probe(bytes);
        EXPECT_EQ(p.result, 0) << bytes.size();
        EXPECT_TRUE(untouched(p.info)) << bytes.size();
    }
}

// 18 bytes reach to the end of the vertical resolution (4 + 4 + 5 * 2), so the colour count and
// the palette may be absent.
TEST(Info, EighteenBytesAreEnough) {
    const std::vector<uint8_t> good = header(0x01, 1, 8, 8);
    EXPECT_EQ(probe(std::vector<uint8_t>(good.begin(), good.begin() + 18)).result, 1);
}

TEST(Info, ProbesFromTheStartWhereverTheHandleWas) {
    const Probe p = probe(header(0x01, 1, 100, 50), /*atEnd=*/true);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.info.imageSize, 800u);
}

TEST(Info, RefusesAHeaderWhoseImageSizeWouldWrap) {
    // 65535 x 65535 at 65535 bits per pixel is far beyond 4 GiB: not reported as a wrapped size.
    const Probe p = probe(header(0x01, 65535, 65535, 65535));
    // One row alone is 536854532 bytes, which fits in 32 bits; the product with the height does
    // not.
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(untouched(p.info));
}

} // namespace
