// kevoWithOptions: a caller's pixel limit refuses a page before memory is spent on it, a
// caller's allocator serves every block, and the options hold only inside the call.
#include <gtest/gtest.h>

#include <kevo/kevo.h>

#include <cstring>

#include "api_test_support.h"
#include "support/counting_allocator.h"

namespace {

using api_testing::Image;
using testing_support::CountingAllocator;

// Encodes a single 64 x 50 page and shares it, read-only, between the tests, so their order does
// not matter. Most tests run calls inside a CountingAllocator, whose made count tells whether a
// call allocated and whose live count tells whether each block came back to the allocator that
// gave it. The last test calls kevoWithOptions directly, to see which arguments it refuses before
// running the body.
struct Page {
    Image image;
    std::vector<uint8_t> file;
};

const Page& page() {
    // A function-local static, so the page is generated and encoded once, at the first use. The
    // lambda returns a Page, which rules out ASSERT_EQ: its bare return compiles only in a void
    // function.
    static const Page made = [] {
        Page p{api_testing::generatedPage(64, 50), {}};
        int status = 0;
        p.file = api_testing::encode(p.image, &status);
        EXPECT_EQ(status, KEVO_OK);
        return p;
    }();
    return made;
}

// Lets every row through, so the limit alone decides the status of the decode.
int sinkNothing(void*, int32_t, const uint8_t*, size_t) { return KEVO_CONTINUE; }

// Every decode form under a limit: refused above it, decoded at it; the probe tells the size
// either way. A refused decode allocates nothing.
TEST(ApiOptions, APixelLimitRefusesLargerPagesBeforeAnyAllocation) {
    const std::vector<uint8_t>& file = page().file;
    const uint64_t pixels = 64 * 50;
    // 64 x 50 is 3200 pixels: a limit of 3199 refuses the page, 3200 still admits it, and 0 means
    // no limit.
    const struct {
        uint64_t limit;
        int status;
    } cases[] = {{pixels - 1, KEVO_ERROR_TOO_LARGE}, {pixels, KEVO_OK}, {0, KEVO_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        const auto decodes = [&](CountingAllocator& allocator) {
            std::vector<uint8_t> buffer(page().image.bits.size());
            KevoInfo info{};
            int32_t rows = -1;
            uint8_t* out = nullptr;
            size_t size = 0;
            allocator.run([&] {
                EXPECT_EQ(kevoProbe(file.data(), file.size(), &info), KEVO_OK);
                EXPECT_EQ(info.width * info.height, static_cast<int32_t>(pixels));
                // The 8 is the bytes in a row: 64 pixels at one bit each.
                EXPECT_EQ(kevoDecodeInto(file.data(), file.size(), buffer.data(), buffer.size(), 8, &info, &rows),
                          c.status);
                EXPECT_EQ(kevoDecode(file.data(), file.size(), &out, &size, nullptr), c.status);
                // Has to stay inside run, so that a decoded block returns to the allocator that
                // gave it.
                kevoFree(out);
                EXPECT_EQ(kevoDecodeRows(file.data(), file.size(), sinkNothing, nullptr, nullptr, nullptr), c.status);
                return 0;
            });
            EXPECT_EQ(info.width, 64) << "the header's fields come back with a refusal too";
        };
        CountingAllocator allocator;
        allocator.maxPixels = c.limit;
        decodes(allocator);
        EXPECT_EQ(allocator.live, 0);
        if (c.status == KEVO_ERROR_TOO_LARGE) {
            // The probe may allocate for itself, so the refused run is compared with a probe alone
            // rather than with zero. Equal counts mean that the three refused decodes added
            // nothing.
            CountingAllocator probeOnly;
            probeOnly.run([&] {
                KevoInfo info{};
                return kevoProbe(file.data(), file.size(), &info);
            });
            EXPECT_EQ(allocator.made, probeOnly.made) << "a refused decode allocated";
        }
    }
}

// A few bytes claiming the largest page, under a server's limit: refused with nothing spent.
TEST(ApiOptions, AHostileHeaderUnderALimitIsRefusedAtOnce) {
    // A real one-row file of the greatest width gives a header that is valid except for the height
    // patched in below.
    const Image row = api_testing::generatedPage(KEVO_MAX_WIDTH, 1);
    int status = 0;
    std::vector<uint8_t> bytes = api_testing::encode(row, &status);
    ASSERT_EQ(status, KEVO_OK);
    // Both height bytes become 0xFF, so their order makes no difference.
    bytes[12] = 0xFF; // the height: 65535 rows
    bytes[13] = 0xFF;
    CountingAllocator allocator;
    // With 65535 rows, a width of 611 already passes this limit: 611 x 65535 is 40,041,885.
    allocator.maxPixels = 40'000'000;
    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(allocator.run([&] { return kevoDecode(bytes.data(), bytes.size(), &out, &size, nullptr); }),
              KEVO_ERROR_TOO_LARGE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(allocator.made, 0);
}

// The caller's allocator gives the blocks handed back, and takes them back through kevoFree
// inside the same options; outside, malloc serves again; nested options come and go.
TEST(ApiOptions, TheCallersAllocatorServesEveryBlockOnlyInsideTheCall) {
    const Image& image = page().image;
    CountingAllocator outer, inner;
    uint8_t* encoded = nullptr;
    size_t size = 0;
    outer.run([&] {
        EXPECT_EQ(kevoEncode(image.bits.data(), static_cast<size_t>(image.rowBytes()), image.width, image.height,
                             nullptr, &encoded, &size),
                  KEVO_OK);
        EXPECT_EQ(outer.live, 1) << "the encoded file is the caller's block";
        inner.run([&] {
            uint8_t* decoded = nullptr;
            size_t decodedSize = 0;
            // The input block belongs to outer, but it is only read here; the decoded block comes
            // from inner.
            EXPECT_EQ(kevoDecode(encoded, size, &decoded, &decodedSize, nullptr), KEVO_OK);
            EXPECT_EQ(inner.live, 1);
            EXPECT_EQ(std::memcmp(decoded, image.bits.data(), decodedSize), 0);
            // Must happen before inner.run returns: after that, kevoFree would work with outer's
            // options and give it a block it never handed out.
            kevoFree(decoded);
            return 0;
        });
        // Taken after the inner options have ended, so any growth comes from the decode that
        // follows.
        const int64_t made = outer.made;
        uint8_t* again = nullptr;
        // size goes in by value as the file's length and comes back as the decoded length. Nothing
        // below needs the file's length again.
        EXPECT_EQ(kevoDecode(encoded, size, &again, &size, nullptr), KEVO_OK);
        EXPECT_GT(outer.made, made) << "the outer options are back after the inner ones";
        kevoFree(again);
        kevoFree(encoded);
        return 0;
    });
    EXPECT_EQ(outer.live, 0);
    EXPECT_EQ(inner.live, 0);
    EXPECT_GT(inner.made, 0);

    // Outside any options, the library's blocks are malloc's again.
    const int64_t made = outer.made;
    uint8_t* plain = nullptr;
    ASSERT_EQ(kevoEncode(image.bits.data(), static_cast<size_t>(image.rowBytes()), image.width, image.height, nullptr,
                         &plain, &size),
              KEVO_OK);
    // Plain free instead of kevoFree, because the block must be one that malloc gave. The
    // unchanged outer.made then shows that the earlier allocator was not asked.
    std::free(plain);
    EXPECT_EQ(outer.made, made);
}

TEST(ApiOptions, OptionsThatCannotBeUsedRunNothing) {
    bool ran = false;
    // Captures nothing, so it converts to a plain function pointer; the flag to set arrives
    // through user.
    auto body = [](void* user) {
        *static_cast<bool*>(user) = true;
        // An arbitrary value that must come back unchanged as the result of kevoWithOptions.
        return 7;
    };
    // Only allocate is set and the other fields stay zero: an allocator without its counterpart
    // for freeing is refused.
    KevoOptions halfAnAllocator{};
    halfAnAllocator.allocate = CountingAllocator::allocate;
    EXPECT_EQ(kevoWithOptions(&halfAnAllocator, body, &ran), KEVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kevoWithOptions(nullptr, body, &ran), KEVO_ERROR_INVALID_ARGUMENT);
    // All fields zero is valid, so the refusal below is due to the null body alone.
    KevoOptions none{};
    EXPECT_EQ(kevoWithOptions(&none, nullptr, nullptr), KEVO_ERROR_INVALID_ARGUMENT);
    // Has to come before the last call, which does run the body and sets the flag.
    EXPECT_FALSE(ran);
    EXPECT_EQ(kevoWithOptions(&none, body, &ran), 7);
    EXPECT_TRUE(ran);
}

} // namespace
