// fltLoad on damaged files: truncated at every byte, mutated at random, or loaded with a width
// they were not written for. Only statuses come back: every row handed over keeps the RunList
// promise, nothing leaks and (under the sanitizers) nothing is read or written outside a block.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coder/arithmetic_encoder.h"
#include "coder/coder_state.h"
#include "filter/file_header.h"
#include "rows/mode_symbols.h"
#include "host/instrumented_kernel.h"
#include "rows/row_encoder.h"
#include "support/filter_hosts.h"
#include "support/test_support.h"

namespace {

using testing_support::LoadHost;
using testing_support::Image;

// A file of the format for `image`, written by the row encoder and the arithmetic coder.
std::vector<uint8_t> encodedFile(const Image& image) {
    const uint8_t paletteData[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bytes(kevo::HEADER_SIZE);
    kevo::writeFileHeader(kevo::makeFileHeader(image.width, image.height, 300, 300, 0, paletteData),
                          std::span<uint8_t, kevo::HEADER_SIZE>(bytes.data(), kevo::HEADER_SIZE));
    const int32_t file = hostOpen("encoded", 0x8302, 0x80);
    kevo::CoderState* state = nullptr;
    EXPECT_EQ(kevo::createRowState(&state, file, image.width, 32768), STATUS_OK);
    state->refLineBlock = static_cast<uint8_t*>(hostAllocate(static_cast<uint32_t>(state->lineBytes) + 1));
    std::memset(state->refLineBlock, 0, static_cast<size_t>(state->lineBytes) + 1);
    state->refLine = state->refLineBlock + 1;
    state->bitMask = 0x80;
    for (int32_t y = 0; y < image.height; ++y) EXPECT_EQ(kevo::encodeRow(state, image.row(y)), STATUS_OK);
    EXPECT_EQ(kevo::finishEncoding(state), STATUS_OK);
    kevo::destroyCoderState(state);
    hostClose(file);
    const std::vector<uint8_t> stream = kernel::file("encoded").value();
    kernel::removeFile("encoded");
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

// A small page: a frame, a few blocks and diagonal strokes, a dithered patch, at a width that is
// not a multiple of 8.
Image smallPage() {
    Image image;
    image.width = 75;
    image.height = 48;
    image.bits.assign(static_cast<size_t>(image.rowBytes() * image.height), 0);
    std::mt19937 rng(7);
    auto set = [&](int32_t x, int32_t y) {
        image.bits[static_cast<size_t>(y * image.rowBytes() + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    };
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const bool frame = x < 2 || y < 2 || x == image.width - 1 || y == image.height - 1;
            const bool block = (x > 8 && x < 30 && y > 5 && y < 15) || (x > 40 && x < 44 && y > 3);
            const bool stroke = (x - y) % 17 == 0 || (x + 2 * y) % 23 == 0;
            const bool dither = x > 50 && y > 20 && y < 40 && (rng() & 3) == 0;
            if (frame || block || stroke || dither) set(x, y);
        }
    return image;
}

class DamagedInput : public testing::Test {
protected:
    void SetUp() override { kernel::reset(); }

    // Loads `bytes` as a page of width x height; expects only a status, unbroken rows and no
    // resource left behind. Gives the status.
    static int32_t loadDamaged(const std::vector<uint8_t>& bytes, int32_t width, int32_t height,
                               const std::string& what, uint32_t bufferSize = 4096) {
        kernel::reset();
        kernel::setFile("damaged.kevo", bytes);
        LoadHost host("damaged.kevo", width, height, bufferSize);
        host.keepRuns = false;
        const int32_t status = host.load();
        EXPECT_TRUE(status == STATUS_OK || status == STATUS_FILE_READ || status == STATUS_BAD_STREAM)
            << what << ": status " << status;
        EXPECT_TRUE(host.broken.empty()) << what << ": " << host.broken.front();
        EXPECT_EQ(kernel::liveBlocks(), 0) << what;
        EXPECT_EQ(kernel::openHandles(), 0) << what;
        EXPECT_TRUE(kernel::errors().empty()) << what;
        return status;
    }

    // Real pages of the corpus that load quickly, with their geometry.
    struct Page {
        std::string name;
        std::vector<uint8_t> bytes;
        int32_t width, height;
    };
    static std::vector<Page> pages() {
        std::vector<Page> found;
        const Image small = smallPage();
        found.push_back({"small page", encodedFile(small), small.width, small.height});
        if (auto dir = testing_support::corpusDir()) {
            for (const char* name : {"dreyfus1", "xvlogo", "ccitt2"}) {
                const auto pbm = *dir / (std::string(name) + ".pbm");
                const auto saved = *dir / "kevo" / (std::string(name) + ".kevo");
                if (!std::filesystem::exists(saved)) continue;
                const auto image = testing_support::readPbm(pbm);
                if (!image) continue;
                found.push_back({name, testing_support::readBytes(saved), image->width, image->height});
            }
        }
        return found;
    }
};

// Cut after every byte: the rows before the cut come out exactly, then the load reports the
// end of the stream; the bitmap is set up only once the stream has primed.
TEST_F(DamagedInput, TruncationAtEveryByteGivesTheRowsBeforeIt) {
    const Image image = smallPage();
    const std::vector<uint8_t> file = encodedFile(image);
    const std::vector<uint8_t> expected = testing_support::withoutPadding(image);
    ASSERT_GT(file.size(), 100u);
    size_t lastRows = 0;
    for (size_t length = 0; length <= file.size(); ++length) {
        kernel::reset();
        kernel::setFile("cut.kevo", std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(length)));
        LoadHost host("cut.kevo", image.width, image.height, 7);
        host.keepImage = true;
        host.keepRuns = false;
        const int32_t status = host.load();
        const std::string what = "cut at " + std::to_string(length);
        if (status == STATUS_OK) {
            EXPECT_EQ(host.image.bits, expected) << what;
        } else {
            EXPECT_EQ(status, STATUS_FILE_READ) << what;
            ASSERT_LT(host.image.height, image.height) << what;
            const size_t rowBytes = static_cast<size_t>(image.rowBytes());
            EXPECT_TRUE(std::equal(host.image.bits.begin(), host.image.bits.end(), expected.begin())) << what;
            EXPECT_EQ(host.untouched(), length < static_cast<size_t>(kevo::HEADER_SIZE) + 3) << what;
            EXPECT_EQ(host.image.bits.size(), static_cast<size_t>(host.image.height) * rowBytes);
        }
        EXPECT_GE(static_cast<size_t>(host.image.height), lastRows) << what; // more bytes, never fewer rows
        lastRows = static_cast<size_t>(host.image.height);
        EXPECT_TRUE(host.broken.empty()) << what;
        EXPECT_EQ(kernel::liveBlocks(), 0) << what;
        EXPECT_EQ(kernel::openHandles(), 0) << what;
    }
    EXPECT_EQ(lastRows, static_cast<size_t>(image.height));
}

TEST_F(DamagedInput, RandomMutationsOfRealFilesGiveOnlyStatuses) {
    const std::vector<Page> found = pages();
    std::mt19937 rng(1234567);
    int statuses[3] = {0, 0, 0};
    for (const Page& page : found) {
        const int mutations = page.name == "small page" ? 2000 : page.name == "ccitt2" ? 100 : 500;
        for (int i = 0; i < mutations; ++i) {
            std::vector<uint8_t> bytes = page.bytes;
            const auto at = [&] {
                return std::uniform_int_distribution<size_t>(kevo::HEADER_SIZE, bytes.size() - 1)(rng);
            };
            const int kind = static_cast<int>(rng() % 6);
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                switch (kind) {
                case 0: bytes[at()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;        // one bit
                case 1: bytes[at()] = static_cast<uint8_t>(rng()); break;                      // one byte
                case 2: {                                                                      // a stretch
                    const size_t from = at();
                    const uint8_t fill = (rng() & 1) ? 0xFF : static_cast<uint8_t>(rng());
                    for (size_t j = from; j < std::min(bytes.size(), from + 1 + rng() % 64); ++j) bytes[j] = fill;
                    break;
                }
                case 3: bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at())); break;     // lost byte
                case 4: bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at()), static_cast<uint8_t>(rng())); break;
                default: {                                                                     // spliced copy
                    const size_t from = at();
                    const size_t to = at();
                    const size_t n = std::min({bytes.size() - from, bytes.size() - to, size_t{1} + rng() % 256});
                    std::memmove(bytes.data() + to, bytes.data() + from, n);
                    break;
                }
                }
            }
            const int32_t status =
                loadDamaged(bytes, page.width, page.height, page.name + " mutation " + std::to_string(i));
            ++statuses[status == STATUS_OK ? 0 : status == STATUS_FILE_READ ? 1 : 2];
        }
    }
    // The damage is real: most mutated files do not load cleanly.
    EXPECT_GT(statuses[1] + statuses[2], statuses[0]);
}

// Streams of random bytes, and real streams loaded with a width they were not written for.
TEST_F(DamagedInput, ForeignStreamsAndWrongWidthsGiveOnlyStatuses) {
    std::mt19937 rng(99);
    const std::vector<uint8_t> head(kevo::HEADER_SIZE, 0x01);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes = head;
        const size_t n = 1 + rng() % 2000;
        const int style = static_cast<int>(rng() % 3);
        for (size_t j = 0; j < n; ++j)
            bytes.push_back(style == 0 ? static_cast<uint8_t>(rng()) : style == 1 ? 0xFF : static_cast<uint8_t>(rng() & rng()));
        const int32_t width = static_cast<int32_t>(rng() % 400);
        loadDamaged(bytes, width, 1 + static_cast<int32_t>(rng() % 300), "random stream " + std::to_string(i),
                    1 + static_cast<uint32_t>(rng() % 5000));
    }
    const std::vector<Page> found = pages();
    const int32_t widths[] = {0, 1, 7, 100, 1727, 1729, 5000, MAX_WIDTH};
    for (const Page& page : found)
        for (int32_t width : widths)
            loadDamaged(page.bytes, width, 400, page.name + " at width " + std::to_string(width));
}

} // namespace
