// What the fuzz targets and the seed builder share: a filter host that saves a packed image
// from memory, a putRow that holds every RunList to its promise, and the checks that a call
// left nothing behind in the instrumented kernel. A broken promise aborts with a message, which
// libFuzzer turns into a crash with the input saved.
#pragma once

#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/instrumented_kernel.h"

namespace fuzz_host {

[[noreturn]] inline void fail(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

inline void require(bool holds, const char* what, long long a = 0, long long b = 0) {
    if (!holds) fail(what, a, b);
}

// After every call: no block, no handle, no misuse of the kernel.
inline void requireKernelClean() {
    require(kernel::liveBlocks() == 0, "blocks left allocated", kernel::liveBlocks());
    require(kernel::openHandles() == 0, "handles left open", kernel::openHandles());
    const std::vector<std::string> errors = kernel::errors();
    if (!errors.empty()) {
        std::fprintf(stderr, "kernel error: %s\n", errors.front().c_str());
        fail("kernel misused", static_cast<long long>(errors.size()));
    }
}

inline int32_t rowBytes(int32_t width) { return (width + 7) / 8; }

// A filter host saving `height` packed rows of `width` pixels from `bits`.
struct SaveHost {
    FltBitmap bitmap{};
    FltSaveRequest request{};
    const uint8_t* bits;
    std::vector<uint8_t> rowBuffer;
    uint8_t palette[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    int32_t nextRow = 0;
    int32_t ends = 0;

    SaveHost(const char* fileName, int32_t width, int32_t height, const uint8_t* rows)
        : bits(rows), rowBuffer(static_cast<size_t>(rowBytes(width)) + 1) {
        bitmap.width = width;
        bitmap.height = height;
        bitmap.xResolution = 300;
        bitmap.yResolution = 300;
        request.fileName = fileName;
        request.bitmap = &bitmap;
        request.bitsPerPixel = 1;
        request.userData = reinterpret_cast<uintptr_t>(this);
        request.begin = &begin;
        request.getRow = &getRow;
        request.end = &end;
    }
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // fltSave, and what must hold of the callbacks afterwards.
    int32_t save() {
        const int32_t status = fltSave(&request);
        require(ends == 1, "end not called exactly once", ends);
        require(status != STATUS_OK || nextRow == bitmap.height, "rows missing from a successful save", nextRow);
        return status;
    }

    static int32_t KEVO_CALL begin(FltBitmap*, uintptr_t*, int32_t bitsPerPixel, uintptr_t* userData,
                                   uint8_t** rowBuffer, int32_t, uintptr_t, uintptr_t, uint8_t** paletteData) {
        auto* host = reinterpret_cast<SaveHost*>(*userData);
        require(bitsPerPixel == 1, "begin: bits per pixel", bitsPerPixel);
        *rowBuffer = host->rowBuffer.data();
        *paletteData = host->palette;
        return 1;
    }
    static int32_t KEVO_CALL getRow(FltBitmap*, uintptr_t, uint8_t* rowBuffer, int32_t row, int32_t,
                                    uintptr_t userData, uintptr_t, uintptr_t, uint8_t*) {
        auto* host = reinterpret_cast<SaveHost*>(userData);
        require(row == host->nextRow++, "getRow out of order", row);
        const size_t n = static_cast<size_t>(rowBytes(host->bitmap.width));
        if (n > 0) std::memcpy(rowBuffer, host->bits + static_cast<size_t>(row) * n, n);
        return 1;
    }
    static int32_t KEVO_CALL end(FltBitmap*, uintptr_t*, uintptr_t* userData, uint8_t**, uint8_t**) {
        auto* host = reinterpret_cast<SaveHost*>(*userData);
        ++host->ends;
        // end comes last: the coding state is gone and the file closed.
        requireKernelClean();
        return 1;
    }
};

// A filter host loading into a bitmap of the given geometry. Every RunList must be a count n,
// odd, 1 to width + 2, of lengths at least 0 summing to the width; with `canonical` (streams
// that the encoder wrote) also the form of a real row: the 1-runs and the 0-runs between them
// at least one pixel long, except one empty 1-run at the right edge. Rows come in order with
// their flags, after the bitmap was described; with `keepPixels` they are rebuilt as packed rows.
struct LoadHost {
    static constexpr uint8_t PATTERN = 0x5A;
    FltBitmap bitmap;
    FltLoadRequest request;
    bool canonical = false;
    bool keepPixels = false;
    std::vector<uint8_t> pixels;
    int32_t rows = 0;

    LoadHost(const char* fileName, int32_t width, int32_t height, uint32_t readBufferSize) {
        std::memset(&bitmap, PATTERN, sizeof bitmap);
        bitmap.width = width;
        bitmap.height = height;
        bitmap.paletteParam = 0x7E57;
        std::memset(&request, 0, sizeof request);
        request.fileName = fileName;
        request.bitmap = &bitmap;
        request.putRow = &putRow;
        request.passThrough = 0xC0FFEE;
        request.readBufferSize = readBufferSize;
        request.userData = reinterpret_cast<uintptr_t>(this);
    }
    LoadHost(const LoadHost&) = delete;
    LoadHost& operator=(const LoadHost&) = delete;

    int32_t load() { return fltLoad(&request); }

    bool untouched() const {
        FltBitmap pattern;
        std::memset(&pattern, PATTERN, sizeof pattern);
        pattern.width = bitmap.width;
        pattern.height = bitmap.height;
        pattern.paletteParam = 0x7E57;
        return std::memcmp(&pattern, &bitmap, sizeof pattern) == 0;
    }

    // The bitmap as the header describes it: resolutions, orientation, and a palette made from
    // the header's colours with zero fourth bytes and the host's paletteParam.
    void requireDescribedBy(const uint8_t* header) const {
        require(bitmap.xResolution == (header[14] | header[15] << 8), "x resolution", bitmap.xResolution);
        require(bitmap.yResolution == (header[16] | header[17] << 8), "y resolution", bitmap.yResolution);
        require(bitmap.orientation == ((header[4] & 0xF0) ? 2 : 0), "orientation", bitmap.orientation);
        const HostPalette* palette = hostPaletteOf(bitmap.palette);
        const uint8_t entries[8] = {header[20], header[21], header[22], 0, header[24], header[25], header[26], 0};
        require(std::memcmp(palette->entries, entries, 8) == 0, "palette entries");
        require(palette->paletteParam == 0x7E57, "paletteParam", static_cast<long long>(palette->paletteParam));
    }

    static int32_t KEVO_CALL putRow(uintptr_t userData, FltBitmap* bitmap, const void* runList, uint32_t flags,
                                    int32_t row, int32_t one, uintptr_t passThrough) {
        auto* host = reinterpret_cast<LoadHost*>(userData);
        const int32_t width = host->bitmap.width;
        require(bitmap == &host->bitmap && one == 1 && passThrough == 0xC0FFEE, "putRow arguments");
        require(row == host->rows, "row out of order", row, host->rows);
        const uint32_t expected = ROW_FLAGS_FIXED | (row == 0 ? ROW_FLAG_FIRST : 0u) |
                                  (row == host->bitmap.height - 1 ? ROW_FLAG_LAST : 0u);
        require(flags == expected, "row flags", flags, expected);
        require(host->bitmap.palette != 0 && !host->untouched(), "row before the bitmap was described", row);

        int32_t count;
        std::memcpy(&count, runList, 4);
        require(count >= 1 && count <= width + 2 && count % 2 == 1, "RunList count", count, width);
        std::vector<int16_t> runs(static_cast<size_t>(count));
        std::memcpy(runs.data(), static_cast<const uint8_t*>(runList) + 4, runs.size() * 2);
        int64_t sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            require(runs[i] >= 0, "negative run", i, runs[i]);
            if (host->canonical && i > 0 && i < count - 1) {
                const bool edgeRun = i == count - 2 && runs[count - 1] == 0;
                require(runs[i] > 0 || edgeRun, "empty run inside a row", i, count);
            }
            sum += runs[i];
        }
        require(sum == width, "RunList sum", sum, width);

        if (host->keepPixels) {
            const size_t n = static_cast<size_t>(rowBytes(width));
            host->pixels.resize(host->pixels.size() + n, 0);
            uint8_t* out = host->pixels.data() + host->pixels.size() - n;
            int32_t x = 0;
            for (int32_t i = 0; i < count; ++i) {
                if (i % 2 == 1)
                    for (int32_t p = x; p < x + runs[i]; ++p) out[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
                x += runs[i];
            }
        }
        ++host->rows;
        return 1;
    }
};

} // namespace fuzz_host
