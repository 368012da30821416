// Any bytes as the pixels of a small image, saved with fltSave and loaded back with fltLoad:
// the same pixels must come back, in RunLists of the form of real rows.
//   byte 0 and bit 0 of byte 1: width 0..511; bits 1-3 of byte 1: the read-buffer size;
//   bit 4: orientation; bits 5-6: the most bytes a read delivers (no limit, 28, 29, 33); the
//   rest: packed rows, padding bits included (at most 512 rows; a width of 0 takes its height,
//   0..127, from bits 1-7 of byte 1).
#include <algorithm>

#include "fuzz_host.h"

using fuzz_host::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t width = data[0] | (data[1] & 1) << 8;
    const int32_t rowBytes = fuzz_host::rowBytes(width);
    const size_t pixelBytes = size - 2;
    const int32_t height = rowBytes == 0 ? data[1] >> 1
                                         : static_cast<int32_t>(std::min<size_t>(pixelBytes / static_cast<size_t>(rowBytes), 512));
    static constexpr uint32_t BUFFER_SIZES[8] = {4096, 1, 2, 3, 7, 64, 1000, 32768};
    const uint32_t readBufferSize = BUFFER_SIZES[(data[1] >> 1) & 7];
    const uint8_t* rows = data + 2;

    kernel::reset();
    fuzz_host::SaveHost saver("round.kevo", width, height, rows);
    saver.bitmap.orientation = (data[1] & 0x10) ? 3 : 0;
    saver.bitmap.yResolution = 200;
    require(saver.save() == STATUS_OK, "save failed");
    fuzz_host::requireKernelClean();
    const std::vector<uint8_t> file = kernel::file("round.kevo").value();
    require(file.size() >= 31, "file shorter than header and empty code", static_cast<long long>(file.size()));

    static constexpr int32_t READ_CHUNKS[4] = {0, 28, 29, 33}; // the header still comes in one read
    kernel::faults().readChunk = READ_CHUNKS[(data[1] >> 5) & 3];
    fuzz_host::LoadHost loader("round.kevo", width, height, readBufferSize);
    loader.canonical = true;
    loader.keepPixels = true;
    const int32_t status = loader.load();
    require(status == STATUS_OK, "load failed", status);
    require(loader.rows == height, "rows loaded", loader.rows, height);
    loader.requireDescribedBy(file.data());
    require(loader.bitmap.orientation == ((data[1] & 0x10) ? 2 : 0), "orientation lost");
    require(loader.bitmap.xResolution == 300 && loader.bitmap.yResolution == 200, "resolutions lost");
    const HostPalette* palette = hostPaletteOf(loader.bitmap.palette);
    require(std::memcmp(palette->entries, "\xFF\xFF\xFF\0\0\0\0\0", 8) == 0, "colours lost");
    fuzz_host::requireKernelClean();

    // Pixel for pixel, the padding bits after the last pixel of a row aside.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> (width % 8 == 0 ? 8 : width % 8));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < rowBytes; ++i) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + static_cast<size_t>(i);
            const uint8_t mask = i == rowBytes - 1 ? lastMask : 0xFF;
            require((rows[at] & mask) == loader.pixels[at], "pixels differ at row, byte", y, i);
        }
    return 0;
}
