// The lean in-memory host kernel: see memory_kernel.h.
#include "support/memory_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace memory_kernel {
namespace {

// The bytes belong to whoever attached them; a File only points at them.
struct File {
    std::vector<uint8_t>* bytes = nullptr; // null: a sink
    uint64_t sinkSize = 0;
};

// The plain pointer does not keep the File alive, so a file must be closed before its name is
// detached.
struct Handle {
    File* file = nullptr; // null: closed
    uint64_t position = 0;
    bool writable = false;
};

struct Kernel {
    std::map<std::string, std::unique_ptr<File>> files;
    std::vector<Handle> handles;
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;
};

Kernel& kernel() {
    static Kernel k;
    return k;
}

inline constexpr int32_t FIRST_HANDLE = 3;
inline constexpr size_t BLOCK_PREFIX = 16; // keeps blocks 16-byte aligned

// The subtraction is done in 64 bits so that a very negative handle cannot overflow. The pointer
// returned goes into the handle vector, and a later hostOpen that grows the vector makes it
// invalid, so use it within one call.
Handle* handleOf(int32_t handle) {
    auto& handles = kernel().handles;
    const int64_t index = static_cast<int64_t>(handle) - FIRST_HANDLE;
    if (index < 0 || index >= static_cast<int64_t>(handles.size())) return nullptr;
    Handle* h = &handles[static_cast<size_t>(index)];
    return h->file ? h : nullptr;
}

} // namespace

// Attaching a name again keeps its File object: handles already open go on at their old position,
// but over the new bytes.
void attach(const std::string& name, std::vector<uint8_t>* bytes) {
    auto& slot = kernel().files[name];
    if (!slot) slot = std::make_unique<File>();
    slot->bytes = bytes;
    slot->sinkSize = 0;
}

void detach(const std::string& name) { kernel().files.erase(name); }

// Gives 0 for an unknown name and for a file backed by a vector, as only writes to a sink raise
// this size.
uint64_t sinkSize(const std::string& name) {
    auto it = kernel().files.find(name);
    return it == kernel().files.end() ? 0 : it->second->sinkSize;
}

uint64_t liveBytes() { return kernel().liveBytes; }
uint64_t peakBytes() { return kernel().peakBytes; }
void resetPeak() { kernel().peakBytes = kernel().liveBytes; }

int32_t openHandles() {
    int32_t open = 0;
    for (const Handle& h : kernel().handles) open += h.file != nullptr;
    return open;
}

} // namespace memory_kernel

using memory_kernel::Handle;

// The create flag adds nothing: a name that was not attached gives -1. Truncation acts on the
// shared File, so other handles to it see the empty file too, with their positions unchanged.
extern "C" int32_t KEVO_CALL hostOpen(const char* name, int32_t flags, int32_t) {
    if (name == nullptr) return -1;
    auto& k = memory_kernel::kernel();
    auto it = k.files.find(name);
    if (it == k.files.end()) return -1; // only attached files exist
    memory_kernel::File* file = it->second.get();
    if (flags & HOST_OPEN_TRUNCATE) {
        if (file->bytes) file->bytes->clear();
        file->sinkSize = 0;
    }
    const Handle opened{file, 0, (flags & HOST_OPEN_READ_WRITE) != 0};
    // Closed slots are used again, lowest first: two opens give 3 and 4, and after closing 3 the
    // next open gives 3.
    for (size_t i = 0; i < k.handles.size(); ++i) {
        if (k.handles[i].file == nullptr) {
            k.handles[i] = opened;
            return static_cast<int32_t>(i) + memory_kernel::FIRST_HANDLE;
        }
    }
    k.handles.push_back(opened);
    return static_cast<int32_t>(k.handles.size() - 1) + memory_kernel::FIRST_HANDLE;
}

extern "C" int32_t KEVO_CALL hostClose(int32_t handle) {
    Handle* h = memory_kernel::handleOf(handle);
    if (h == nullptr) return -1;
    // A null file is what marks the slot as free, so closing the same handle again gives -1 until
    // the slot is reused.
    h->file = nullptr;
    return 0;
}

extern "C" int32_t KEVO_CALL hostRead(int32_t handle, void* buffer, int32_t count) {
    Handle* h = memory_kernel::handleOf(handle);
    if (h == nullptr || count < 0) return -1;
    const std::vector<uint8_t>* bytes = h->file->bytes;
    // The position may lie past the end after a seek; this test keeps the subtraction below from
    // wrapping around. With 10 bytes and position 8, a read of 5 delivers 2.
    if (bytes == nullptr || h->position >= bytes->size()) return 0;
    const uint64_t take = std::min<uint64_t>(bytes->size() - h->position, static_cast<uint64_t>(count));
    std::memcpy(buffer, bytes->data() + h->position, take);
    h->position += take;
    return static_cast<int32_t>(take);
}

extern "C" int32_t KEVO_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    Handle* h = memory_kernel::handleOf(handle);
    if (h == nullptr) return -1;
    const uint64_t size = h->file->bytes ? h->file->bytes->size() : h->file->sinkSize;
    // Origin 1 counts from the current position, 2 from the end, and other values from the start.
    // Positions past the end are accepted, while a negative one gives -1 and leaves the position
    // as it was.
    const int64_t base = origin == 1 ? static_cast<int64_t>(h->position) : origin == 2 ? static_cast<int64_t>(size) : 0;
    const int64_t at = base + offset;
    if (at < 0) return -1;
    h->position = static_cast<uint64_t>(at);
    return static_cast<int32_t>(at);
}

extern "C" int32_t KEVO_CALL hostWrite(int32_t handle, const void* buffer, int32_t count) {
    Handle* h = memory_kernel::handleOf(handle);
    if (h == nullptr || count < 0 || !h->writable) return -1;
    const uint64_t end = h->position + static_cast<uint64_t>(count);
    std::vector<uint8_t>* bytes = h->file->bytes;
    if (bytes == nullptr) {
        // A sink's size is the furthest end written, not the sum of the counts: 100 bytes, a seek
        // to 0 and 4 more bytes leave it at 100.
        h->file->sinkSize = std::max(h->file->sinkSize, end);
    } else {
        // A write that starts past the end fills the gap with zeros, since resize adds zero bytes.
        // Bytes beyond a write inside the file are kept.
        if (bytes->size() < end) bytes->resize(end);
        if (count > 0) std::memcpy(bytes->data() + h->position, buffer, static_cast<size_t>(count));
    }
    h->position = end;
    return count;
}

extern "C" void* KEVO_CALL hostAllocate(uint32_t size) {
    auto* block = static_cast<uint8_t*>(std::malloc(size + memory_kernel::BLOCK_PREFIX));
    if (block == nullptr) return nullptr;
    // The size goes into the prefix so that hostFree, which gets only the pointer, can take the
    // same amount off liveBytes. The prefix itself is not counted.
    std::memcpy(block, &size, sizeof size);
    auto& k = memory_kernel::kernel();
    k.liveBytes += size;
    k.peakBytes = std::max(k.peakBytes, k.liveBytes);
    return block + memory_kernel::BLOCK_PREFIX;
}

extern "C" void KEVO_CALL hostFree(void* block) {
    if (block == nullptr) return;
    // The block must come from hostAllocate: the prefix before it holds the size, and malloc's own
    // pointer is the start of that prefix.
    uint8_t* start = static_cast<uint8_t*>(block) - memory_kernel::BLOCK_PREFIX;
    uint32_t size;
    std::memcpy(&size, start, sizeof size);
    memory_kernel::kernel().liveBytes -= size;
    std::free(start);
}

// The handle is the address of the palette itself, valid until hostReleasePalette. It comes from
// new, so it does not show in liveBytes. The entries must fill the whole of palette->entries, as
// all of it is copied.
extern "C" uintptr_t KEVO_CALL hostCreatePalette(const uint8_t* entries, uintptr_t paletteParam) {
    auto* palette = new HostPalette{};
    std::memcpy(palette->entries, entries, sizeof palette->entries);
    palette->paletteParam = paletteParam;
    return reinterpret_cast<uintptr_t>(palette);
}

extern "C" const HostPalette* KEVO_CALL hostPaletteOf(uintptr_t palette) {
    return reinterpret_cast<const HostPalette*>(palette);
}

extern "C" void KEVO_CALL hostReleasePalette(uintptr_t palette) { delete reinterpret_cast<HostPalette*>(palette); }
