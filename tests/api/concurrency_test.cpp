// Calls at the same time on many threads give what they give one at a time, and a call made
// from inside another call's callback runs as a call of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

#include "api_test_support.h"

namespace {

using api_testing::Image;

// A page and the bytes expected for it: the stored reference file for a corpus page, an encode
// made before the threads start for a generated one.
struct Work {
    Image image;
    std::vector<uint8_t> file; // what one thread alone encodes
};

// Small and mid-sized pages of the corpus when it is there (ThreadSanitizer is slow), and
// generated pages of several widths in any case.
std::vector<Work> pages() {
    std::vector<Work> work;
    for (const auto& page : api_testing::referencePages())
        if (static_cast<int64_t>(page.image.width) * page.image.height <= 1'000'000) work.push_back({page.image, page.kevo});
    // 1728 fills whole bytes, 333 leaves 5 pixels in the last byte of a row, 29999 makes very long
    // rows, and a row of 7 does not fill one byte.
    const std::pair<int32_t, int32_t> sizes[] = {{1728, 300}, {333, 200}, {29999, 3}, {7, 500}};
    uint32_t seed = 10;
    for (auto [width, height] : sizes) {
        Work generated{api_testing::generatedPage(width, height, seed++), {}};
        int status = 0;
        generated.file = api_testing::encode(generated.image, &status);
        EXPECT_EQ(status, KEVO_OK);
        work.push_back(std::move(generated));
    }
    return work;
}

// The expected bytes exist before the first thread starts. The threads then share the pages
// read-only, encode and decode each of them in both rounds, and count mismatches, which are
// asserted only after the join.
TEST(ApiConcurrency, ManyThreadsGiveTheResultsOfOne) {
    const std::vector<Work> work = pages();
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 2;
    // Each thread writes only its own element, and different ints of a vector can be written at
    // once without a lock.
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&work, &wrong, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // With only the four generated pages, thread 5 takes them in the order 1, 2, 3, 0.
                for (size_t i = 0; i < work.size(); ++i) {
                    // Each thread starts at another page, so that different pages run at once.
                    const Work& w = work[(i + static_cast<size_t>(t)) % work.size()];
                    int status = 0;
                    // The left side of || is evaluated first, so status is read after the call has
                    // set it.
                    if (api_testing::encode(w.image, &status) != w.file || status != KEVO_OK) ++wrong[t];
                    const api_testing::Decoded decoded = api_testing::decode(w.file);
                    if (decoded.status != KEVO_OK || decoded.image.bits != w.image.bits) ++wrong[t];
                    // A truncated copy fails the same way everywhere.
                    const std::vector<uint8_t> cut(w.file.begin(), w.file.begin() + static_cast<std::ptrdiff_t>(w.file.size() / 2));
                    if (api_testing::decode(cut).status == KEVO_OK) ++wrong[t];
                }
            }
        });
    }
    // Joining also orders the threads' writes before the reads of the counts below.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Each thread writes a file of its own and then the shared one. Afterwards every own file must
// hold its page's bytes, and the shared one must equal one of the eight pages in full.
TEST(ApiConcurrency, FilesWrittenAtOnceAreWholeAndNothingIsLeftBeside) {
    const auto dir = api_testing::scratchDir("kevo_api_concurrent_files");
    constexpr int THREADS = 8;
    std::vector<Work> work;
    for (int t = 0; t < THREADS; ++t) {
        // Width and seed differ for each thread (300 to 412 pixels, seeds 40 to 47), so a shared
        // file mixed from two writers would not pass as a whole one.
        Work w{api_testing::generatedPage(300 + 16 * t, 120, static_cast<uint32_t>(40 + t)), {}};
        int status = 0;
        w.file = api_testing::encode(w.image, &status);
        work.push_back(std::move(w));
    }
    const std::string shared = (dir / "shared.kevo").string();
    // Two slots a thread, so no two threads write the same one: thread 3 uses 6 for its own file
    // and 7 for the shared one.
    std::vector<int> statuses(THREADS * 2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while the threads run; what is
        // captured by reference outlives them through the join.
        threads.emplace_back([&, t] {
            const Image& image = work[static_cast<size_t>(t)].image;
            const auto rowBytes = static_cast<size_t>(image.rowBytes());
            const std::string own = (dir / ("page-" + std::to_string(t) + ".kevo")).string();
            statuses[static_cast<size_t>(2 * t)] =
                kevoEncodeFile(own.c_str(), image.bits.data(), rowBytes, image.width, image.height, nullptr);
            // All at once onto one name: the last rename wins, whole.
            statuses[static_cast<size_t>(2 * t + 1)] =
                kevoEncodeFile(shared.c_str(), image.bits.data(), rowBytes, image.width, image.height, nullptr);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int status : statuses) EXPECT_EQ(status, KEVO_OK);
    bool sharedIsOne = false;
    for (int t = 0; t < THREADS; ++t) {
        const auto& file = work[static_cast<size_t>(t)].file;
        EXPECT_EQ(testing_support::readBytes(dir / ("page-" + std::to_string(t) + ".kevo")), file) << t;
        sharedIsOne = sharedIsOne || testing_support::readBytes(shared) == file;
    }
    EXPECT_TRUE(sharedIsOne);
    // Eight own files and the shared one make nine entries; a temporary file left in the folder
    // would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
              THREADS + 1);
    std::filesystem::remove_all(dir);
}

// The sink runs once for each of the 30 outer rows, while the outer decode is still under way.
// State shared between calls would show as wrong inner results or as damaged outer rows.
TEST(ApiConcurrency, ACallInsideACallbackHasAJobOfItsOwn) {
    const Image outer = api_testing::generatedPage(120, 30, 5);
    const Image inner = api_testing::generatedPage(64, 20, 6);
    int status = 0;
    const std::vector<uint8_t> outerFile = api_testing::encode(outer, &status);
    const std::vector<uint8_t> innerFile = api_testing::encode(inner, &status);
    // The lambda captures nothing so that it can convert to a plain function pointer; all it needs
    // travels through the user pointer.
    struct Nested {
        const Image* outer;
        const Image* inner;
        const std::vector<uint8_t>* innerFile;
        int wrong = 0;
    } nested{&outer, &inner, &innerFile};
    // Every row of the outer decode decodes and encodes the inner page completely.
    auto sink = [](void* user, int32_t row, const uint8_t* packed, size_t bytes) {
        auto* n = static_cast<Nested*>(user);
        const api_testing::Decoded decoded = api_testing::decode(*n->innerFile);
        int s = 0;
        if (decoded.status != KEVO_OK || decoded.image.bits != n->inner->bits) ++n->wrong;
        if (api_testing::encode(*n->inner, &s) != *n->innerFile) ++n->wrong;
        // Compared after the nested calls, so the row buffer handed to the sink must also have
        // survived them.
        if (std::memcmp(packed, n->outer->row(row), bytes) != 0) ++n->wrong;
        return 0;
    };
    int32_t rows = 0;
    EXPECT_EQ(kevoDecodeRows(outerFile.data(), outerFile.size(), sink, &nested, nullptr, &rows), KEVO_OK);
    EXPECT_EQ(rows, outer.height);
    EXPECT_EQ(nested.wrong, 0);
}

} // namespace
