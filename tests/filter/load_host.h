// A small filter host for the load tests: a bitmap filled with a pattern, a putRow that checks
// every RunList against its promise (count 1..width + 2 and odd, lengths at least 0, summing to
// the width) and records the rows, and the packed image they describe.
#pragma once

#include <kevo/filter.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace load_test {

inline constexpr uint8_t BITMAP_PATTERN = 0x5A;

struct LoadedRow {
    int32_t row;
    uint32_t flags;
    int32_t one;
    uintptr_t passThrough;
    FltBitmap* bitmap;
    std::vector<int16_t> runs;
};

struct LoadHost {
    FltBitmap bitmap;
    FltLoadRequest request;
    std::vector<LoadedRow> rows;
    std::vector<std::string> broken; // RunLists that broke the promise
    int32_t rejectRow = -1;          // putRow gives rejectWith for this row
    int32_t rejectWith = 0;
    bool keepRuns = true;
    testing_support::Image image;    // the rows as packed pixels (when keepImage)
    bool keepImage = false;

    LoadHost(const char* fileName, int32_t width, int32_t height, uint32_t readBufferSize = 4096) {
        std::memset(&bitmap, BITMAP_PATTERN, sizeof bitmap);
        bitmap.width = width;
        bitmap.height = height;
        bitmap.paletteParam = 0x1234;
        std::memset(&request, 0, sizeof request);
        request.fileName = fileName;
        request.bitmap = &bitmap;
        request.putRow = &LoadHost::putRow;
        request.passThrough = 0xC0FFEE;
        request.readBufferSize = readBufferSize;
        request.userData = reinterpret_cast<uintptr_t>(this);
    }
    LoadHost(const LoadHost&) = delete;
    LoadHost& operator=(const LoadHost&) = delete;

    int32_t load() {
        if (keepImage) {
            image.width = bitmap.width;
            image.height = 0;
            image.bits.clear();
        }
        return fltLoad(&request);
    }

    // True when the bitmap is as the host filled it: the load stored nothing.
    bool untouched() const {
        FltBitmap pattern;
        std::memset(&pattern, BITMAP_PATTERN, sizeof pattern);
        pattern.width = bitmap.width;
        pattern.height = bitmap.height;
        pattern.paletteParam = 0x1234;
        return std::memcmp(&pattern, &bitmap, sizeof pattern) == 0;
    }

    static int32_t KEVO_CALL putRow(uintptr_t userData, FltBitmap* bitmap, const void* runList, uint32_t flags,
                                    int32_t row, int32_t one, uintptr_t passThrough) {
        auto* host = reinterpret_cast<LoadHost*>(userData);
        int32_t count;
        std::memcpy(&count, runList, 4);
        const int32_t width = host->bitmap.width;
        std::vector<int16_t> runs;
        if (count < 1 || count > width + 2 || count % 2 == 0) {
            host->broken.push_back("row " + std::to_string(row) + ": count " + std::to_string(count));
        } else {
            runs.resize(static_cast<size_t>(count));
            std::memcpy(runs.data(), static_cast<const uint8_t*>(runList) + 4, static_cast<size_t>(count) * 2);
            int64_t sum = 0;
            for (int16_t n : runs) {
                if (n < 0) host->broken.push_back("row " + std::to_string(row) + ": negative run");
                sum += n;
            }
            if (sum != width) host->broken.push_back("row " + std::to_string(row) + ": sum " + std::to_string(sum));
        }
        if (host->keepImage) host->appendRow(runs);
        if (host->keepRuns) host->rows.push_back({row, flags, one, passThrough, bitmap, std::move(runs)});
        return row == host->rejectRow ? host->rejectWith : 1;
    }

    void appendRow(const std::vector<int16_t>& runs) {
        const size_t rowBytes = static_cast<size_t>(image.rowBytes());
        image.bits.resize(image.bits.size() + rowBytes, 0);
        uint8_t* out = image.bits.data() + image.bits.size() - rowBytes;
        int32_t x = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            const int32_t end = x + (runs[i] > 0 ? runs[i] : 0);
            if (i % 2 == 1)
                for (int32_t p = x; p < end && p < image.width; ++p) out[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
            x = end;
        }
        ++image.height;
    }
};

// The packed rows of `image` with the padding bits after the last pixel of each row cleared.
inline std::vector<uint8_t> withoutPadding(const testing_support::Image& image) {
    std::vector<uint8_t> bits = image.bits;
    const int32_t rowBytes = image.rowBytes();
    if (image.width % 8 != 0)
        for (int32_t y = 0; y < image.height; ++y)
            bits[static_cast<size_t>(y * rowBytes + rowBytes - 1)] &= static_cast<uint8_t>(0xFF00 >> (image.width % 8));
    return bits;
}

} // namespace load_test
