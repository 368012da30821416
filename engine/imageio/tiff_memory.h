// A TIFF file held in memory, for libtiff's client procedures: bytes the caller keeps, read (and
// mapped, so that a strip is decoded in place), or a buffer that a write grows and that can be
// read back. On libtiff alone, so that the benchmarks take it too.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace kevo_tool {

class TiffMemory {
public:
    // Only read: a write through it fails.
    static TiffMemory reading(const std::vector<uint8_t>& bytes) { return TiffMemory(const_cast<std::vector<uint8_t>*>(&bytes), false); }
    // Written into from its start (the buffer grows; running out of memory is a failed write)
    // and read back.
    static TiffMemory writing(std::vector<uint8_t>& bytes) { return TiffMemory(&bytes, true); }

    // libtiff on the bytes, from their start; `mode` is TIFFOpen's ("r", "rm": not mapped, "w").
    // Null when libtiff refuses. The TiffMemory must outlive the TIFF.
    TIFF* open(const char* name, const char* mode);

private:
    TiffMemory(std::vector<uint8_t>* bytes, bool writable) : bytes_(bytes), writable_(writable) {}
    static tmsize_t read(thandle_t handle, void* buffer, tmsize_t size);
    static tmsize_t write(thandle_t handle, void* buffer, tmsize_t size);
    static toff_t seek(thandle_t handle, toff_t offset, int whence);
    static toff_t size(thandle_t handle);
    static int map(thandle_t handle, void** base, toff_t* size);

    std::vector<uint8_t>* bytes_;
    bool writable_;
    uint64_t position_ = 0;
};

} // namespace kevo_tool
