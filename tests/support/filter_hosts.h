// The filter hosts that the tests and the fuzz targets drive the module with: a save host that
// hands over a packed image row by row and records how it was called, and a load host whose
// putRow holds every RunList to its promise (count 1..width + 2 and odd, lengths at least 0
// summing to the width), records the rows and rebuilds the packed image they describe.
// Neither depends on a particular kernel or on the test framework, nor on how the host reaches
// the module: linked with it, or through entry points it found in a library it loaded.
#pragma once

#include <kevo/filter.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

using FltSaveEntry = int32_t(KEVO_CALL*)(FltSaveRequest*);
using FltLoadEntry = int32_t(KEVO_CALL*)(FltLoadRequest*);

// Saves `height` packed rows of `width` pixels from `rows` (rowBytes of the width apart), at
// 300 x 300 dpi with palette entry 0 white and 1 black unless the caller changes the bitmap or
// the palette before save().
struct SaveHost {
    FltBitmap bitmap{};
    FltSaveRequest request{};
    const uint8_t* rows;
    std::vector<uint8_t> rowBuffer; // exactly one packed row (one byte for width 0)
    uint8_t palette[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    int32_t beginResult = 1;  // what begin gives (after filling in its variables)
    int32_t rejectRow = -1;   // getRow gives rejectWith for this row
    int32_t rejectWith = 0;
    int32_t begins = 0;
    int32_t bitsPerPixel = 0; // as begin was told
    int32_t rowsAsked = 0;
    int32_t ends = 0;
    bool outOfOrder = false;      // a row asked out of turn, outside the image, or after end
    std::function<void()> atEnd; // runs inside end, e.g. to look at the kernel

    SaveHost(const char* fileName, int32_t width, int32_t height, const uint8_t* packedRows);
    SaveHost(const char* fileName, const Image& image);
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // Through the entry point of a module the host loaded itself, or the one it is linked with.
    int32_t save(FltSaveEntry entry);
    int32_t save() { return save(&fltSave); }
};

struct LoadedRow {
    int32_t row;
    uint32_t flags;
    int32_t one;
    uintptr_t passThrough;
    FltBitmap* bitmap;
    std::vector<int16_t> runs;
};

// Loads into a bitmap of the given geometry, filled with BITMAP_PATTERN so that untouched()
// tells whether the load stored anything. Besides the RunList promise, putRow checks that rows
// come in order with their flags and the host's arguments, after the bitmap was described; with
// `canonical` (streams that the encoder wrote) also that the RunList has the form of a real row:
// the 1-runs and the 0-runs between them at least one pixel long, except one empty 1-run at the
// right edge. Whatever breaks goes to `broken` (and to onBroken, when set).
struct LoadHost {
    static constexpr uint8_t BITMAP_PATTERN = 0x5A;
    static constexpr uintptr_t PALETTE_PARAM = 0x1234;
    static constexpr uintptr_t PASS_THROUGH = 0xC0FFEE;

    FltBitmap bitmap;
    FltLoadRequest request;
    std::vector<LoadedRow> rows;     // when keepRuns
    bool keepRuns = true;
    Image image;                     // the rows as packed pixels (when keepImage)
    bool keepImage = false;
    bool canonical = false;
    int32_t rowsPut = 0;             // putRow calls
    std::vector<std::string> broken; // what broke the promise, a line each
    std::function<void(const std::string&)> onBroken;
    int32_t rejectRow = -1;          // putRow gives rejectWith for this row
    int32_t rejectWith = 0;

    LoadHost(const char* fileName, int32_t width, int32_t height, uint32_t readBufferSize = 4096);
    LoadHost(const LoadHost&) = delete;
    LoadHost& operator=(const LoadHost&) = delete;

    int32_t load(FltLoadEntry entry);
    int32_t load() { return load(&fltLoad); }
    // True when the bitmap is as the host filled it: the load stored nothing.
    bool untouched() const;
};

} // namespace testing_support
