/*
 * Plays the host's side of a save and a load through callbacks that find their host object in the
 * request's userData. On a save, begin hands out the host's row buffer and palette, getRow copies
 * packed rows and end counts itself and runs a hook. On a load, putRow checks its arguments and
 * run list, notes what breaks without stopping the load, and can rebuild the packed image and keep
 * the runs. The constructors wire the requests to the object's own address, so a host must stay
 * where it was built.
 */
#include "support/filter_hosts.h"

#include <algorithm>
#include <cstring>

namespace testing_support {
namespace {

// Rounds up to whole bytes: width 8 takes 1, width 9 takes 2 and width 0 none.
int32_t rowBytesOf(int32_t width) { return (width + 7) / 8; }

int32_t KEVO_CALL saveBegin(FltBitmap*, uintptr_t*, int32_t bitsPerPixel, uintptr_t* userData, uint8_t** rowBuffer,
                            int32_t, uintptr_t, uintptr_t, uint8_t** paletteData) {
    // begin and end get a pointer to the user data, while getRow gets the value itself.
    auto* host = reinterpret_cast<SaveHost*>(*userData);
    ++host->begins;
    host->bitsPerPixel = bitsPerPixel;
    *rowBuffer = host->rowBuffer.data();
    *paletteData = host->palette;
    return host->beginResult;
}

int32_t KEVO_CALL saveGetRow(FltBitmap*, uintptr_t, uint8_t* rowBuffer, int32_t row, int32_t, uintptr_t userData,
                             uintptr_t, uintptr_t, uint8_t*) {
    auto* host = reinterpret_cast<SaveHost*>(userData);
    // rowsAsked advances on each call, right or wrong, so asking for row 0 and then row 2 sets the
    // flag at the second call.
    if (row != host->rowsAsked++ || host->ends != 0) host->outOfOrder = true;
    // A row outside the image is flagged but still answered with 1, and returning before the copy
    // keeps the read inside `rows`.
    if (row < 0 || row >= host->bitmap.height) {
        host->outOfOrder = true;
        return 1;
    }
    const size_t n = static_cast<size_t>(rowBytesOf(host->bitmap.width));
    if (n > 0) std::memcpy(rowBuffer, host->rows + static_cast<size_t>(row) * n, n);
    // The row is copied even when it is the one to reject. The default rejectRow of -1 matches no
    // row that gets this far.
    return row == host->rejectRow ? host->rejectWith : 1;
}

int32_t KEVO_CALL saveEnd(FltBitmap*, uintptr_t*, uintptr_t* userData, uint8_t**, uint8_t**) {
    auto* host = reinterpret_cast<SaveHost*>(*userData);
    ++host->ends;
    if (host->atEnd) host->atEnd();
    return 1;
}

// Calls the hook before the line is moved into `broken`, which leaves the string empty.
void report(LoadHost& host, int32_t row, const std::string& what) {
    std::string line = "row " + std::to_string(row) + ": " + what;
    if (host.onBroken) host.onBroken(line);
    host.broken.push_back(std::move(line));
}

// Sets the pixels of the 1-runs in a new packed row of the image (lengths below 0 as 0, pixels
// beyond the width dropped).
void appendRow(Image& image, const std::vector<int16_t>& runs) {
    const size_t rowBytes = static_cast<size_t>(image.rowBytes());
    image.bits.resize(image.bits.size() + rowBytes, 0);
    // Taken after the resize, which may move the buffer. The new bytes are 0, so just the 1-runs
    // need writing.
    uint8_t* out = image.bits.data() + image.bits.size() - rowBytes;
    int32_t x = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const int32_t end = x + (runs[i] > 0 ? runs[i] : 0);
        // Runs alternate from a 0-run, so odd indexes are 1-runs. At width 8, runs 3, 2, 3 set
        // pixels 3 and 4, giving the byte 0x18.
        if (i % 2 == 1)
            for (int32_t p = x; p < end && p < image.width; ++p) out[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
        x = end;
    }
    ++image.height;
}

int32_t KEVO_CALL loadPutRow(uintptr_t userData, FltBitmap* bitmap, const void* runList, uint32_t flags, int32_t row,
                             int32_t one, uintptr_t passThrough) {
    auto* host = reinterpret_cast<LoadHost*>(userData);
    if (bitmap != &host->bitmap || one != 1 || passThrough != LoadHost::PASS_THROUGH) report(*host, row, "arguments");
    if (row != host->rowsPut) report(*host, row, "out of order, expected row " + std::to_string(host->rowsPut));
    // The flags follow from the row's place in the image; the row of a one-row image carries both
    // the first and the last flag.
    uint32_t expected = ROW_FLAGS_FIXED;
    if (row == 0) expected |= ROW_FLAG_FIRST;
    if (row == host->bitmap.height - 1) expected |= ROW_FLAG_LAST;
    if (flags != expected) report(*host, row, "flags " + std::to_string(flags) + ", not " + std::to_string(expected));
    if (host->bitmap.palette == 0 || host->untouched()) report(*host, row, "before the bitmap was described");

    int32_t count;
    // The list is a 32-bit count followed by that many 16-bit lengths, copied out so that its
    // alignment does not matter.
    std::memcpy(&count, runList, 4);
    const int32_t width = host->bitmap.width;
    std::vector<int16_t> runs;
    // A count that breaks the promise leaves `runs` empty, so no lengths are read on its word and
    // a kept image gets a blank row. Width 8 allows the odd counts 1 to 9.
    if (count < 1 || count > width + 2 || count % 2 == 0) {
        report(*host, row, "count " + std::to_string(count) + " for width " + std::to_string(width));
    } else {
        runs.resize(static_cast<size_t>(count));
        std::memcpy(runs.data(), static_cast<const uint8_t*>(runList) + 4, static_cast<size_t>(count) * 2);
        int64_t sum = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (runs[i] < 0) report(*host, row, "negative run " + std::to_string(i));
            // The first and last runs may be empty. At width 8, runs 8, 0, 0 pass as the empty
            // 1-run at the right edge, while 3, 0, 5 are reported.
            if (host->canonical && i > 0 && i < count - 1 && runs[i] == 0 &&
                !(i == count - 2 && runs[count - 1] == 0))
                report(*host, row, "empty run " + std::to_string(i) + " of " + std::to_string(count) + " inside the row");
            sum += runs[i];
        }
        if (sum != width) report(*host, row, "sum " + std::to_string(sum) + " for width " + std::to_string(width));
    }
    if (host->keepImage) appendRow(host->image, runs);
    // Moves `runs` away, so appendRow has to come first.
    if (host->keepRuns) host->rows.push_back({row, flags, one, passThrough, bitmap, std::move(runs)});
    ++host->rowsPut;
    return row == host->rejectRow ? host->rejectWith : 1;
}

} // namespace

SaveHost::SaveHost(const char* fileName, int32_t width, int32_t height, const uint8_t* packedRows)
    : rows(packedRows), rowBuffer(static_cast<size_t>(std::max(rowBytesOf(width), 1))) {
    bitmap.width = width;
    bitmap.height = height;
    bitmap.xResolution = 300;
    bitmap.yResolution = 300;
    request.fileName = fileName;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.userData = reinterpret_cast<uintptr_t>(this);
    request.begin = &saveBegin;
    request.getRow = &saveGetRow;
    request.end = &saveEnd;
}

SaveHost::SaveHost(const char* fileName, const Image& image)
    : SaveHost(fileName, image.width, image.height, image.bits.data()) {}

int32_t SaveHost::save(FltSaveEntry entry) { return entry(&request); }

LoadHost::LoadHost(const char* fileName, int32_t width, int32_t height, uint32_t readBufferSize) {
    // Fills the whole struct, padding included, because untouched() compares it byte for byte.
    std::memset(&bitmap, BITMAP_PATTERN, sizeof bitmap);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.paletteParam = PALETTE_PARAM;
    std::memset(&request, 0, sizeof request);
    request.fileName = fileName;
    request.bitmap = &bitmap;
    request.putRow = &loadPutRow;
    request.passThrough = PASS_THROUGH;
    request.readBufferSize = readBufferSize;
    request.userData = reinterpret_cast<uintptr_t>(this);
}

int32_t LoadHost::load(FltLoadEntry entry) {
    // Takes the width at load time, so a bitmap width changed after construction is respected;
    // appendRow then raises the height row by row.
    if (keepImage) {
        image.width = bitmap.width;
        image.height = 0;
        image.bits.clear();
    }
    return entry(&request);
}

// Rebuilds the constructor's fill and compares. Width and height are copied from the bitmap as it
// is now, so a difference shows in the other bytes.
bool LoadHost::untouched() const {
    FltBitmap pattern;
    std::memset(&pattern, BITMAP_PATTERN, sizeof pattern);
    pattern.width = bitmap.width;
    pattern.height = bitmap.height;
    pattern.paletteParam = PALETTE_PARAM;
    return std::memcmp(&pattern, &bitmap, sizeof pattern) == 0;
}

} // namespace testing_support
