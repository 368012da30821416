// libtiff's client procedures on a buffer.
#include "tiff_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace kevo_tool {
namespace {

TiffMemory& memoryOf(thandle_t handle) { return *static_cast<TiffMemory*>(handle); }
int noClose(thandle_t) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

} // namespace

TIFF* TiffMemory::open(const char* name, const char* mode) {
    position_ = 0;
    return TIFFClientOpen(name, mode, this, read, write, seek, noClose, size, map, noUnmap);
}

tmsize_t TiffMemory::read(thandle_t handle, void* buffer, tmsize_t size) {
    TiffMemory& file = memoryOf(handle);
    const uint64_t total = file.bytes_->size();
    if (size <= 0 || file.position_ >= total) return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), total - file.position_);
    std::memcpy(buffer, file.bytes_->data() + file.position_, count);
    file.position_ += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t TiffMemory::write(thandle_t handle, void* buffer, tmsize_t size) {
    TiffMemory& file = memoryOf(handle);
    if (!file.writable_ || size < 0) return -1;
    const uint64_t end = file.position_ + static_cast<uint64_t>(size);
    try {
        if (end > file.bytes_->size()) file.bytes_->resize(end);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(file.bytes_->data() + file.position_, buffer, static_cast<size_t>(size));
    file.position_ = end;
    return size;
}

toff_t TiffMemory::seek(thandle_t handle, toff_t offset, int whence) {
    TiffMemory& file = memoryOf(handle);
    const uint64_t base = whence == SEEK_CUR ? file.position_ : whence == SEEK_END ? file.bytes_->size() : 0;
    file.position_ = base + offset;
    return file.position_;
}

toff_t TiffMemory::size(thandle_t handle) { return memoryOf(handle).bytes_->size(); }

int TiffMemory::map(thandle_t handle, void** base, toff_t* size) {
    TiffMemory& file = memoryOf(handle);
    *base = file.bytes_->data();
    *size = file.bytes_->size();
    return 1;
}

} // namespace kevo_tool
