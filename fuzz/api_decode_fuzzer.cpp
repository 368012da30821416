// Any bytes through the C API's in-memory decode: probe, decode into a buffer of exactly the
// image's size, decode into a block of the library's, row by row and one byte a pixel (with
// nothing written past a row's width) must agree with each other,
// give only statuses, keep the rows after a failure cleared, and leave nothing allocated.
// Byte 19 of the header (the colour count, which no load reads) picks an allocation of a last
// decode to fail: its top four bits, 0 for none.
#include <kevo/filter.h>
#include <kevo/kevo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/counting_allocator.h"

namespace {

[[noreturn]] void fail(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

void require(bool holds, const char* what, long long a = 0, long long b = 0) {
    if (!holds) fail(what, a, b);
}

bool decodeStatus(int status) {
    return status == KEVO_OK || status == STATUS_FILE_READ || status == STATUS_BAD_STREAM ||
           status == KEVO_ERROR_NOT_KEVO || status == KEVO_ERROR_UNSUPPORTED;
}

struct Rows {
    const std::vector<uint8_t>* image;
    size_t rowBytes;
    int32_t next = 0;
};

int checkRow(void* user, int32_t row, const uint8_t* packed, size_t bytes) {
    auto* rows = static_cast<Rows*>(user);
    require(row == rows->next++, "row out of order", row);
    require(bytes == rows->rowBytes, "row size", static_cast<long long>(bytes));
    require(std::memcmp(packed, rows->image->data() + static_cast<size_t>(row) * bytes, bytes) == 0,
            "row differs from the decode into a buffer", row);
    return 0;
}

// Probe and the three decode forms agree; nothing is left allocated.
void checkDecodes(const uint8_t* data, size_t size) {
    KevoInfo info{};
    const int probed = kevoProbe(data, size, &info);
    require(decodeStatus(probed), "probe status", probed);
    const int64_t pixels = static_cast<int64_t>(info.width) * info.height;
    if (probed != KEVO_OK || pixels > (1 << 22)) return;
    const size_t rowBytes = (static_cast<size_t>(info.width) + 7) / 8;
    const size_t bytes = rowBytes * static_cast<size_t>(info.height);
    std::vector<uint8_t> image(bytes + 1, 0xA5);
    int32_t rows = -1;
    const int into = kevoDecodeInto(data, size, image.data(), bytes, rowBytes, nullptr, &rows);
    require(decodeStatus(into) && into != KEVO_ERROR_NOT_KEVO, "decode status", into);
    require(into == KEVO_OK ? rows == info.height : rows < info.height, "rows decoded", rows, into);
    for (size_t i = static_cast<size_t>(rows) * rowBytes; i < bytes; ++i)
        require(image[i] == 0, "a row after the failure is not cleared", static_cast<long long>(i));
    require(image[bytes] == 0xA5, "written past the buffer");

    uint8_t* block = nullptr;
    size_t blockSize = 0;
    const int allocated = kevoDecode(data, size, &block, &blockSize, nullptr);
    require(allocated == into, "decode and decode into disagree", allocated, into);
    require((block != nullptr) == (allocated == KEVO_OK), "block handed back on failure only");
    if (block != nullptr) require(blockSize == bytes && std::memcmp(block, image.data(), bytes) == 0, "block differs");
    kevoFree(block);

    Rows sunk{&image, rowBytes};
    int32_t sinkRows = -1;
    const int byRows = kevoDecodeRows(data, size, checkRow, &sunk, nullptr, &sinkRows);
    require(byRows == into && sinkRows == rows, "row decode disagrees", byRows, sinkRows);

    // One byte a pixel, each row followed by bytes that must stay as they were.
    constexpr size_t GUARD = 40;
    const auto width = static_cast<size_t>(info.width);
    const size_t stride = width + GUARD;
    std::vector<uint8_t> onePerPixel(stride * static_cast<size_t>(info.height), 0xA5);
    std::vector<uint8_t*> pointers;
    for (size_t y = 0; y < static_cast<size_t>(info.height); ++y) pointers.push_back(onePerPixel.data() + y * stride);
    int32_t pixelRows = -1;
    const int byPixels = kevoDecodePixels(data, size, pointers.data(), info.width, info.height, 0x11, 0xEE, nullptr,
                                          &pixelRows);
    require(byPixels == into && pixelRows == rows, "pixel decode disagrees", byPixels, pixelRows);
    for (size_t y = 0; y < static_cast<size_t>(info.height); ++y) {
        const uint8_t* packed = image.data() + y * rowBytes;
        for (size_t x = 0; x < width; ++x) {
            const bool ink = ((packed[x / 8] >> (7 - x % 8)) & 1) != 0;
            require(onePerPixel[y * stride + x] == (ink ? 0xEE : 0x11), "pixel differs", static_cast<long long>(y),
                    static_cast<long long>(x));
        }
        for (size_t x = width; x < stride; ++x)
            require(onePerPixel[y * stride + x] == 0xA5, "written past a row", static_cast<long long>(y));
    }
}

} // namespace

// Every call runs with a counting allocator of the fuzz target's in force (kevoWithOptions).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testing_support::CountingAllocator counted;
    counted.run([&] {
        checkDecodes(data, size);
        return 0;
    });
    require(counted.live == 0, "blocks left allocated", counted.live);

    KevoInfo info{};
    kevoProbe(data, size, &info);
    const int64_t pixels = static_cast<int64_t>(info.width) * info.height;
    if (size > 19 && (data[19] >> 4) != 0 && pixels <= (1 << 22)) {
        testing_support::CountingAllocator failing;
        failing.failAt = data[19] >> 4;
        failing.run([&] {
            uint8_t* block = nullptr;
            size_t blockSize = 0;
            const int status = kevoDecode(data, size, &block, &blockSize, nullptr);
            require(decodeStatus(status) || status == STATUS_NO_MEMORY, "status with a failed allocation", status);
            kevoFree(block);
            return 0;
        });
        require(failing.live == 0, "blocks left after a failed allocation", failing.live);
    }
    return 0;
}
