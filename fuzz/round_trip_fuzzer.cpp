// Any bytes as the pixels of an image, saved with fltSave and loaded back with fltLoad: the same
// pixels must come back, in RunLists of the form of real rows.
//   byte 1: bits 1-3 the read-buffer size, bit 4 the orientation, bits 5-6 the most bytes a
//   read delivers (no limit, 28, 29, 33), bit 7 the kind of image:
//   - small (bit 7 clear): width 0..511 from byte 0 and bit 0 of byte 1; the rest are packed
//     rows, padding bits included (at most 512 rows; a width of 0 takes its height, 0..127,
//     from bits 1-7 of byte 1);
//   - wide (bit 7 set): width 0..29999 from bytes 0 and 2; the rest are run lengths of
//     alternating colours, row after row (a byte below 128 is itself, else (byte - 127) * 40,
//     up to 5120; at most 64 rows), so that long runs and their make-up codes come up.
#include <algorithm>

#include "fuzz_host.h"

using fuzz_host::require;

namespace {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rows; // packed, rowBytes(width) per row
};

Picture smallPicture(const uint8_t* data, size_t size) {
    Picture picture;
    picture.width = data[0] | (data[1] & 1) << 8;
    const size_t rowBytes = static_cast<size_t>(fuzz_host::rowBytes(picture.width));
    picture.height = rowBytes == 0 ? data[1] >> 1 : static_cast<int32_t>(std::min<size_t>((size - 2) / rowBytes, 512));
    picture.rows.assign(data + 2, data + 2 + rowBytes * static_cast<size_t>(picture.height));
    return picture;
}

Picture widePicture(const uint8_t* data, size_t size) {
    Picture picture;
    if (size < 3) return picture;
    picture.width = (data[0] | data[2] << 8) % (MAX_WIDTH + 1);
    const size_t rowBytes = static_cast<size_t>(fuzz_host::rowBytes(picture.width));
    if (rowBytes == 0) return picture;
    size_t at = 3;
    while (at < size && picture.height < 64) {
        picture.rows.resize(picture.rows.size() + rowBytes, 0);
        uint8_t* row = picture.rows.data() + picture.rows.size() - rowBytes;
        for (int32_t x = 0, colour = 0; x < picture.width && at < size; colour ^= 1) {
            const int32_t length = data[at] < 128 ? data[at] : (data[at] - 127) * 40;
            ++at;
            const int32_t end = std::min(picture.width, x + length);
            if (colour)
                for (; x < end; ++x) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            x = end;
        }
        ++picture.height;
    }
    return picture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Picture picture = (data[1] & 0x80) ? widePicture(data, size) : smallPicture(data, size);
    const int32_t width = picture.width;
    const int32_t height = picture.height;
    static constexpr uint32_t BUFFER_SIZES[8] = {4096, 1, 2, 3, 7, 64, 1000, 32768};
    const uint32_t readBufferSize = BUFFER_SIZES[(data[1] >> 1) & 7];

    kernel::reset();
    fuzz_host::SaveHost saver("round.kevo", width, height, picture.rows.data());
    saver.bitmap.orientation = (data[1] & 0x10) ? 3 : 0;
    saver.bitmap.yResolution = 200;
    require(fuzz_host::save(saver) == STATUS_OK, "save failed");
    fuzz_host::requireKernelClean();
    const std::vector<uint8_t> file = kernel::file("round.kevo").value();
    require(file.size() >= 31, "file shorter than header and empty code", static_cast<long long>(file.size()));

    static constexpr int32_t READ_CHUNKS[4] = {0, 28, 29, 33}; // the header still comes in one read
    kernel::faults().readChunk = READ_CHUNKS[(data[1] >> 5) & 3];
    fuzz_host::LoadHost loader("round.kevo", width, height, readBufferSize);
    fuzz_host::abortOnBrokenRows(loader);
    loader.canonical = true;
    loader.keepImage = true;
    const int32_t status = loader.load();
    require(status == STATUS_OK, "load failed", status);
    require(loader.rowsPut == height, "rows loaded", loader.rowsPut, height);
    fuzz_host::requireDescribedBy(loader, file.data());
    require(loader.bitmap.orientation == ((data[1] & 0x10) ? 2 : 0), "orientation lost");
    require(loader.bitmap.xResolution == 300 && loader.bitmap.yResolution == 200, "resolutions lost");
    const HostPalette* palette = hostPaletteOf(loader.bitmap.palette);
    require(std::memcmp(palette->entries, "\xFF\xFF\xFF\0\0\0\0\0", 8) == 0, "colours lost");
    fuzz_host::requireKernelClean();

    // Pixel for pixel, the padding bits after the last pixel of a row aside.
    const int32_t rowBytes = fuzz_host::rowBytes(width);
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> (width % 8 == 0 ? 8 : width % 8));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < rowBytes; ++i) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + static_cast<size_t>(i);
            const uint8_t mask = i == rowBytes - 1 ? lastMask : 0xFF;
            require((picture.rows[at] & mask) == loader.image.bits[at], "pixels differ at row, byte", y, i);
        }
    return 0;
}
