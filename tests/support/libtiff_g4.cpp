#include "support/libtiff_g4.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testing_support {
namespace {

struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

MemoryFile& fileOf(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t readFile(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = fileOf(handle);
    if (size <= 0 || file.position >= file.bytes.size()) return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), file.bytes.size() - file.position);
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeFile(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = fileOf(handle);
    const uint64_t end = file.position + static_cast<uint64_t>(size);
    if (end > file.bytes.size()) file.bytes.resize(end);
    std::memcpy(file.bytes.data() + file.position, buffer, static_cast<size_t>(size));
    file.position = end;
    return size;
}

toff_t seekFile(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& file = fileOf(handle);
    const uint64_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.bytes.size() : 0;
    file.position = base + offset;
    return file.position;
}

int closeFile(thandle_t) { return 0; }
toff_t sizeOf(thandle_t handle) { return fileOf(handle).bytes.size(); }
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

TIFF* openMemory(MemoryFile& file, const char* mode) {
    file.position = 0;
    return TIFFClientOpen("g4", mode, &file, readFile, writeFile, seekFile, closeFile, sizeOf, noMap, noUnmap);
}

void setFields(TIFF* tiff, int32_t width, int32_t height) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
}

void quiet(const char*, const char*, va_list) {}

} // namespace

std::vector<uint8_t> libtiffG4(const std::vector<uint8_t>& rows, int32_t width, int32_t height) {
    MemoryFile file;
    TIFF* tiff = openMemory(file, "w");
    if (tiff == nullptr) return {};
    setFields(tiff, width, height);
    std::vector<uint8_t> copy = rows; // libtiff may code in place
    const bool written = TIFFWriteEncodedStrip(tiff, 0, copy.data(), static_cast<tmsize_t>(copy.size())) >= 0;
    TIFFClose(tiff);
    if (!written) return {};
    tiff = openMemory(file, "r");
    if (tiff == nullptr) return {};
    std::vector<uint8_t> code(static_cast<size_t>(TIFFRawStripSize(tiff, 0)));
    const tmsize_t got = TIFFReadRawStrip(tiff, 0, code.data(), static_cast<tmsize_t>(code.size()));
    TIFFClose(tiff);
    code.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return code;
}

std::optional<std::vector<uint8_t>> libtiffRowsOfG4(const std::vector<uint8_t>& code, int32_t width, int32_t height) {
    const TIFFErrorHandler previous = TIFFSetErrorHandler(quiet);
    const TIFFErrorHandler previousWarning = TIFFSetWarningHandler(quiet);
    MemoryFile file;
    std::optional<std::vector<uint8_t>> rows;
    if (TIFF* tiff = openMemory(file, "w")) {
        setFields(tiff, width, height);
        std::vector<uint8_t> copy = code;
        const bool written = TIFFWriteRawStrip(tiff, 0, copy.data(), static_cast<tmsize_t>(copy.size())) >= 0;
        TIFFClose(tiff);
        if (written) {
            if (TIFF* reader = openMemory(file, "r")) {
                std::vector<uint8_t> pixels(static_cast<size_t>(height) * ((static_cast<size_t>(width) + 7) / 8));
                if (TIFFReadEncodedStrip(reader, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())) ==
                    static_cast<tmsize_t>(pixels.size()))
                    rows = std::move(pixels);
                TIFFClose(reader);
            }
        }
    }
    TIFFSetErrorHandler(previous);
    TIFFSetWarningHandler(previousWarning);
    return rows;
}

} // namespace testing_support
