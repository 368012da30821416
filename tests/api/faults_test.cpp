// Every allocation of every call fails in turn (through a caller's allocator): the call gives
// "out of memory", hands nothing back and leaves nothing allocated; once no allocation fails,
// it succeeds.
#include <gtest/gtest.h>

#include <kevo/filter.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "api_test_support.h"
#include "support/counting_allocator.h"

namespace {

using api_testing::Image;
using testing_support::CountingAllocator;

// Builds one encoded page, then passes each call to sweep as two closures: one makes the call and
// reports an Outcome, the other frees what the call gave. sweep repeats the pair under a fresh
// CountingAllocator, moving the failing allocation one further each round, until a round ends with
// fewer allocations than the one due to fail. The closures share the output pointer, size and
// info, so each sweep has to leave the pointer cleared for the next. The save sweep must come
// before the file decode, which reads the file the save's last round leaves on disk.
struct Outcome {
    int status;
    bool handedBack; // a block or a file that the caller now owns
};

// Runs `call` with its first, second, ... allocation failing until it succeeds.
void sweep(const char* what, const std::function<Outcome()>& call, const std::function<void()>& release) {
    SCOPED_TRACE(what);
    // For a call that makes three allocations, rounds 1 to 3 must each end in STATUS_NO_MEMORY;
    // round 4 counts made = 3, which is below 4, so it must succeed and ends the loop.
    for (int64_t failAt = 1;; ++failAt) {
        CountingAllocator watch;
        watch.failAt = failAt;
        Outcome outcome{};
        watch.run([&] {
            outcome = call();
            release(); // kevoFree inside the options releases through the allocator
            return 0;
        });
        // Checked before the status, so the balance is tested for failed rounds and for the
        // successful one. release has already run inside watch.run, so a block still live here is
        // one that the call kept.
        ASSERT_EQ(watch.live, 0) << "allocation " << failAt << " failing left blocks behind";
        if (watch.made < failAt) {
            // Nothing failed: every allocation the call makes was tried.
            ASSERT_EQ(outcome.status, KEVO_OK);
            ASSERT_GT(failAt, 1) << "the call allocated nothing";
            return;
        }
        ASSERT_EQ(outcome.status, STATUS_NO_MEMORY) << "allocation " << failAt;
        ASSERT_FALSE(outcome.handedBack) << "allocation " << failAt;
    }
}

TEST(ApiFaults, EveryAllocationOfEveryCallFailsInTurn) {
    const Image image = api_testing::generatedPage(150, 40);
    int status = 0;
    const std::vector<uint8_t> file = api_testing::encode(image, &status);
    ASSERT_EQ(status, KEVO_OK);
    const auto rowBytes = static_cast<size_t>(image.rowBytes());
    std::vector<uint8_t> buffer(image.bits.size());
    uint8_t* out = nullptr;
    size_t size = 0;
    auto freeOut = [&] {
        kevoFree(out);
        // A sweep's last round succeeds and sets out. Left set, the freed pointer could be freed
        // again, or be taken for a block handed back in the next sweep's first failing round.
        out = nullptr;
    };
    auto nothing = [] {};
    KevoInfo info{};
    int32_t rows = 0;

    sweep("probe", [&] { return Outcome{kevoProbe(file.data(), file.size(), &info), false}; }, nothing);
    sweep("decode into", [&] {
        return Outcome{kevoDecodeInto(file.data(), file.size(), buffer.data(), buffer.size(), rowBytes, &info, &rows),
                       false};
    }, nothing);
    sweep("decode", [&] {
        const int s = kevoDecode(file.data(), file.size(), &out, &size, &info);
        return Outcome{s, out != nullptr};
    }, freeOut);
    // Returns 0 for every row, so the final round can reach KEVO_OK instead of being stopped from
    // here.
    auto sink = [](void*, int32_t, const uint8_t*, size_t) { return 0; };
    sweep("decode rows", [&] { return Outcome{kevoDecodeRows(file.data(), file.size(), sink, nullptr, &info, &rows), false}; },
          nothing);
    std::vector<uint8_t> pixels(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    std::vector<uint8_t*> pixelRows;
    // The rows lie end to end in one block with no gap: at width 150, row 2 starts at byte 300.
    for (int32_t y = 0; y < image.height; ++y) pixelRows.push_back(pixels.data() + static_cast<size_t>(y * image.width));
    sweep("decode pixels", [&] {
        return Outcome{kevoDecodePixels(file.data(), file.size(), pixelRows.data(), image.width, image.height, 0, 1,
                                        &info, &rows),
                       false};
    }, nothing);
    sweep("encode", [&] {
        const int s = kevoEncode(image.bits.data(), rowBytes, image.width, image.height, nullptr, &out, &size);
        return Outcome{s, out != nullptr};
    }, freeOut);
    // user is the Image handed to kevoEncodeRows below. The const_cast there only fits the void*
    // parameter; this function casts back to const and just reads.
    auto source = [](void* user, int32_t row, uint8_t* packed, size_t bytes) {
        std::memcpy(packed, static_cast<const Image*>(user)->row(row), bytes);
        return 0;
    };
    auto writer = [](void*, const uint8_t*, size_t) { return 0; };
    sweep("encode rows", [&] {
        return Outcome{kevoEncodeRows(source, const_cast<Image*>(&image), image.width, image.height, nullptr, writer,
                                      nullptr),
                       false};
    }, nothing);

    const auto dir = api_testing::scratchDir("kevo_api_faults");
    const std::string path = (dir / "page.kevo").string();
    // A failed save leaves the file it would have replaced as it was, and nothing beside it.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    sweep("encode file", [&] {
        // Put back every round, so each failing save starts with an existing file to replace.
        testing_support::writeBytes(path, old);
        const int s = kevoEncodeFile(path.c_str(), image.bits.data(), rowBytes, image.width, image.height, nullptr);
        // One entry is the page itself; a second would be something the save left beside it.
        const auto entries = std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
        // Here the flag means that the directory changed. It is also true after a successful save,
        // which does no harm because sweep looks at it only in failing rounds.
        return Outcome{s, testing_support::readBytes(path) != old || entries != 1};
    }, nothing);
    // The sweep's last round saved the page, so the file must now match the in-memory encoding;
    // the next sweep decodes it.
    EXPECT_EQ(testing_support::readBytes(path), file);
    sweep("decode file", [&] {
        const int s = kevoDecodeFile(path.c_str(), &out, &size, &info);
        return Outcome{s, out != nullptr};
    }, freeOut);
    std::filesystem::remove_all(dir);
}

} // namespace
