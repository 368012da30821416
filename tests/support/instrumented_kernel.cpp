// The instrumented host kernel: see instrumented_kernel.h.
#include "support/instrumented_kernel.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace kernel {
namespace detail {

// One open handle: it refers to its file by name, so handles on the same file share its bytes but
// each has its own position.
struct OpenFile {
    std::string name;
    uint64_t position = 0;
    bool writable = false;
};

// Everything the kernel knows, guarded by the one mutex. Files outlive their handles, so a test
// can read a file after it was closed.
struct Kernel {
    std::mutex mutex;
    test_kernel::Ledger ledger;
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<int32_t, OpenFile> handles;
    int32_t nextHandle = 3;
    std::vector<Palette> palettes;
    // Held by pointer because the address of each HostPalette is its handle and must not move when
    // the vector grows.
    std::vector<std::unique_ptr<HostPalette>> paletteHandles;
    std::vector<OpenCall> opens;
};

// Built on first use, so it is ready even for a call made during static initialization.
Kernel& state() {
    static Kernel kernel;
    return kernel;
}

// The open file of `handle`, or null (and the misuse recorded) when it is not open.
OpenFile* openFile(Kernel& k, int32_t handle, const char* operation) {
    auto it = k.handles.find(handle);
    if (it != k.handles.end()) return &it->second;
    k.ledger.badHandle(operation, handle);
    return nullptr;
}

} // namespace detail

using detail::Kernel;
using detail::state;

void reset() {
    Kernel& k = state();
    std::lock_guard lock(k.mutex);
    // Blocks still allocated are freed before the ledger forgets them, so a test that leaks does
    // not pass its leak on. Pointers to them, and palette handles, are dead after this.
    for (auto& [block, size] : k.ledger.blocks) std::free(block);
    k.ledger.reset();
    k.files.clear();
    k.handles.clear();
    k.nextHandle = 3;
    k.palettes.clear();
    k.paletteHandles.clear();
    k.opens.clear();
}

Faults& faults() { return state().ledger.faults; }

// What `read` gives of the kernel, under its lock.
template <typename Read>
auto locked(Read read) {
    // The mutex is not recursive, so `read` must not call another function that locks it. The
    // result is returned by value, which makes the copy while the lock is held.
    std::lock_guard lock(state().mutex);
    return read(state());
}

Counters counters() {
    return locked([](Kernel& k) { return k.ledger.counters; });
}

void setFile(const std::string& name, std::vector<uint8_t> bytes) {
    locked([&](Kernel& k) { k.files[name] = std::move(bytes); });
}

std::optional<std::vector<uint8_t>> file(const std::string& name) {
    // The return type is spelled out because the two returns differ in type. The caller gets a
    // copy that later writes do not change.
    return locked([&](Kernel& k) -> std::optional<std::vector<uint8_t>> {
        auto it = k.files.find(name);
        if (it == k.files.end()) return std::nullopt;
        return it->second;
    });
}

void removeFile(const std::string& name) {
    locked([&](Kernel& k) { k.files.erase(name); });
}

int64_t liveBlocks() { return locked([](Kernel& k) { return static_cast<int64_t>(k.ledger.blocks.size()); }); }
uint64_t liveBytes() { return locked([](Kernel& k) { return k.ledger.liveBytes; }); }
uint64_t peakBytes() { return locked([](Kernel& k) { return k.ledger.peakBytes; }); }
int32_t openHandles() { return locked([](Kernel& k) { return static_cast<int32_t>(k.handles.size()); }); }
std::vector<std::string> errors() { return locked([](Kernel& k) { return k.ledger.errors; }); }
std::vector<Palette> palettes() { return locked([](Kernel& k) { return k.palettes; }); }
std::vector<OpenCall> opens() { return locked([](Kernel& k) { return k.opens; }); }
std::vector<uint32_t> writeSizes() { return locked([](Kernel& k) { return k.ledger.writeSizes; }); }
std::vector<uint32_t> readSizes() { return locked([](Kernel& k) { return k.ledger.readSizes; }); }

const test_kernel::Controls& controls() {
    static const test_kernel::Controls table{reset, faults, counters, liveBlocks, openHandles,
                                             errors, writeSizes, file, setFile};
    return table;
}

} // namespace kernel

using kernel::detail::OpenFile;
using kernel::detail::openFile;
using kernel::detail::state;

extern "C" int32_t KEVO_CALL hostOpen(const char* name, int32_t flags, int32_t permission) {
    auto& k = state();
    std::lock_guard lock(k.mutex);
    ++k.ledger.counters.opens;
    // Recorded before anything can fail, so opens() lists refused calls too, a null name as an
    // empty one.
    k.opens.push_back({name ? name : "", flags, permission});
    if (name == nullptr || k.ledger.faults.failOpen) return -1;
    auto it = k.files.find(name);
    if (it == k.files.end()) {
        if (!(flags & HOST_OPEN_CREATE)) return -1;
        it = k.files.emplace(name, std::vector<uint8_t>{}).first;
    }
    if (flags & HOST_OPEN_TRUNCATE) it->second.clear();
    // Numbers are not reused before the next reset, so a closed handle cannot pass for a newer
    // one.
    int32_t handle = k.nextHandle++;
    // Every open starts at position 0, and writing needs the read-write flag.
    k.handles[handle] = {name, 0, (flags & HOST_OPEN_READ_WRITE) != 0};
    return handle;
}

extern "C" int32_t KEVO_CALL hostClose(int32_t handle) {
    auto& k = state();
    std::lock_guard lock(k.mutex);
    ++k.ledger.counters.closes;
    if (k.handles.erase(handle) == 0) {
        k.ledger.badHandle("close", handle);
        return -1;
    }
    return 0;
}

extern "C" int32_t KEVO_CALL hostRead(int32_t handle, void* buffer, int32_t count) {
    auto& k = state();
    std::lock_guard lock(k.mutex);
    // The ledger is asked before the handle is checked, so it also sees a read on a bad handle. A
    // negative limit becomes the result of the read.
    const int32_t limit = k.ledger.readLimit(count);
    OpenFile* open = openFile(k, handle, "read");
    if (open == nullptr) return -1;
    if (limit < 0) return limit;
    const std::vector<uint8_t>& bytes = k.files[open->name];
    // A seek may have gone past the end, where the unsigned subtraction would wrap, so nothing is
    // left there. With 10 bytes, position 8 and a limit of 4, the read gives 2.
    uint64_t left = open->position < bytes.size() ? bytes.size() - open->position : 0;
    uint64_t take = std::min<uint64_t>(left, static_cast<uint64_t>(limit));
    if (take > 0) std::memcpy(buffer, bytes.data() + open->position, take);
    open->position += take;
    return static_cast<int32_t>(take);
}

extern "C" int32_t KEVO_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    auto& k = state();
    std::lock_guard lock(k.mutex);
    ++k.ledger.counters.seeks;
    OpenFile* open = openFile(k, handle, "seek");
    if (open == nullptr) return -1;
    // Origin 1 counts from the current position, 2 from the end of the file and any other value
    // from the start.
    int64_t base = origin == 1 ? static_cast<int64_t>(open->position)
                 : origin == 2 ? static_cast<int64_t>(k.files[open->name].size())
                               : 0;
    // Added in 64 bits so that the sum cannot overflow. A target before the start fails and leaves
    // the position as it was; one past the end is accepted.
    int64_t at = base + offset;
    if (at < 0) return -1;
    open->position = static_cast<uint64_t>(at);
    return static_cast<int32_t>(at);
}

extern "C" int32_t KEVO_CALL hostWrite(int32_t handle, const void* buffer, int32_t count) {
    auto& k = state();
    std::lock_guard lock(k.mutex);
    // As in hostRead, the ledger comes first, even for a bad handle. Its answer, not `count`,
    // decides how many bytes are stored and reported.
    const int32_t put = k.ledger.writeAmount(count);
    OpenFile* open = openFile(k, handle, "write");
    if (open == nullptr) return -1;
    if (put < 0 || !open->writable) return -1;
    if (put > 0) {
        std::vector<uint8_t>& bytes = k.files[open->name];
        uint64_t end = open->position + static_cast<uint64_t>(put);
        // Grows the file but never shrinks it, filling a gap with zeros: 3 bytes written at
        // position 6 of a 4-byte file make it 9 long, with bytes 4 and 5 zero.
        if (bytes.size() < end) bytes.resize(end);
        std::memcpy(bytes.data() + open->position, buffer, static_cast<size_t>(put));
        open->position = end;
    }
    return put;
}

extern "C" void* KEVO_CALL hostAllocate(uint32_t size) {
    auto& k = state();
    std::lock_guard lock(k.mutex);
    if (!k.ledger.allocationSucceeds()) return nullptr;
    // A request for 0 bytes still gets a block of its own, so null means failure and the ledger
    // has an address to track. The size recorded stays 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    std::memset(block, 0xA5, size); // allocate's contents are never to be relied upon
    k.ledger.allocated(block, size);
    return block;
}

extern "C" void KEVO_CALL hostFree(void* block) {
    auto& k = state();
    std::lock_guard lock(k.mutex);
    // The ledger decides whether the block goes to free(); one it turns down is left alone, so the
    // test can go on and report it.
    if (k.ledger.freed(block)) std::free(block);
}

extern "C" uintptr_t KEVO_CALL hostCreatePalette(const uint8_t* entries, uintptr_t paletteParam) {
    auto& k = state();
    std::lock_guard lock(k.mutex);
    ++k.ledger.counters.palettes;
    // The entries are copied twice: into the list that palettes() returns, and into the object
    // whose address is the handle.
    kernel::Palette palette{};
    std::memcpy(palette.entries, entries, sizeof palette.entries);
    palette.paletteParam = paletteParam;
    k.palettes.push_back(palette);
    auto handle = std::make_unique<HostPalette>();
    std::memcpy(handle->entries, entries, sizeof handle->entries);
    handle->paletteParam = paletteParam;
    k.paletteHandles.push_back(std::move(handle));
    return reinterpret_cast<uintptr_t>(k.paletteHandles.back().get());
}

extern "C" const HostPalette* KEVO_CALL hostPaletteOf(uintptr_t palette) {
    // A plain cast without lookup or lock, so the handle must come from hostCreatePalette since
    // the last reset.
    return reinterpret_cast<const HostPalette*>(palette);
}

extern "C" void KEVO_CALL hostReleasePalette(uintptr_t) {
    // Palettes live until the next reset(), so that tests can still look at them.
}
