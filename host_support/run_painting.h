// Rows from RunLists, packed or one byte a pixel: the one piece of pixel work of every decode,
// shared by the C API, the tool and the benchmarks.
#pragma once

#include <cstdint>
#include <cstring>

namespace kevo_host {

// Sets the pixels start .. start + length - 1 of a packed row.
inline void setPixels(uint8_t* row, uint32_t start, uint32_t length) {
    if (length == 0) return;
    const uint32_t end = start + length;
    const uint32_t first = start >> 3, last = (end - 1) >> 3;
    const auto lead = static_cast<uint8_t>(0xFFu >> (start & 7));
    const auto trail = static_cast<uint8_t>(0xFFu << ((8 - (end & 7)) & 7));
    if (first == last) {
        row[first] = static_cast<uint8_t>(row[first] | (lead & trail));
        return;
    }
    row[first] = static_cast<uint8_t>(row[first] | lead);
    std::memset(row + first + 1, 0xFF, last - first - 1);
    row[last] = static_cast<uint8_t>(row[last] | trail);
}

// A RunList's count, or 0 when it cannot fill a row of `width` (fewer than one run, or more
// than width + 2).
inline int32_t runCount(const void* runList, uint32_t width) {
    int32_t count = 0;
    std::memcpy(&count, runList, sizeof count);
    return count < 1 || static_cast<uint32_t>(count) > width + 2 ? 0 : count;
}

// Paints a RunList (a count, then that many 16-bit lengths alternating colour 0 and colour 1,
// starting with colour 0) into a row of 0-bits: the runs of colour `painted` (0 or 1) become
// 1-bits. False, with the row left partly painted, if the runs do not fill the width exactly;
// a row that starts and ends with colour 1 has an empty colour-0 run at either end, so there
// are at most width + 2 runs.
inline bool paintRuns(const void* runList, uint32_t width, uint8_t* row, int painted = 1) {
    const auto* bytes = static_cast<const uint8_t*>(runList);
    const int32_t count = runCount(runList, width);
    if (count == 0) return false;
    uint32_t x = 0;
    for (int32_t i = 0; i < count; ++i) {
        int16_t length = 0;
        std::memcpy(&length, bytes + 4 + 2 * static_cast<size_t>(i), sizeof length);
        if (length < 0 || static_cast<uint32_t>(length) > width - x) return false;
        if ((i & 1) == painted) setPixels(row, x, static_cast<uint32_t>(length));
        x += static_cast<uint32_t>(length);
    }
    return x == width;
}

// Paints a RunList into a row of one byte a pixel: colour c becomes values[c]. Every byte of the
// row is written. A run that ends well inside the row is painted with two 16-byte stores, which
// may overshoot it: the runs after it paint over what went too far. False, with the row partly
// painted, if the runs do not fill the width exactly.
inline bool paintRunBytes(const void* runList, uint32_t width, uint8_t* row, const uint8_t values[2]) {
    constexpr uint32_t SHORT = 32;
    const auto* bytes = static_cast<const uint8_t*>(runList);
    const int32_t count = runCount(runList, width);
    if (count == 0) return false;
    uint8_t fill[2][SHORT];
    std::memset(fill[0], values[0], SHORT);
    std::memset(fill[1], values[1], SHORT);
    uint32_t x = 0;
    for (int32_t i = 0; i < count; ++i) {
        int16_t length = 0;
        std::memcpy(&length, bytes + 4 + 2 * static_cast<size_t>(i), sizeof length);
        if (length < 0 || static_cast<uint32_t>(length) > width - x) return false;
        const auto run = static_cast<uint32_t>(length);
        if (run <= SHORT && width - x >= SHORT)
            std::memcpy(row + x, fill[i & 1], SHORT);
        else
            std::memset(row + x, values[i & 1], run);
        x += run;
    }
    return x == width;
}

} // namespace kevo_host
