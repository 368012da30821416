// The stand-in host kernel DLL for 32-bit Windows: see win32_kernel.h. Files through the
// Win32 file API, blocks from the process heap, and the fault injection and accounting of
// the instrumented kernel on top.
#include "host/win32_kernel.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Kernel {
    KernelFaults faults{};
    KernelCounters counters{};
    std::map<int32_t, HANDLE> handles;
    int32_t nextHandle = 3;
    std::unordered_map<void*, uint32_t> blocks;
    uint32_t liveBytes = 0;
    uint32_t peakBytes = 0;
    std::vector<std::string> errors;
    std::vector<std::unique_ptr<HostPalette>> palettes;
};

Kernel& state() {
    static Kernel kernel;
    return kernel;
}

bool hits(int32_t number, int32_t target, bool andLater) {
    return target != 0 && (number == target || (andLater && number > target));
}

HANDLE fileOf(int32_t handle, const char* operation) {
    Kernel& k = state();
    auto it = k.handles.find(handle);
    if (it != k.handles.end()) return it->second;
    k.errors.push_back(std::string(operation) + " of a handle that is not open: " + std::to_string(handle));
    return INVALID_HANDLE_VALUE;
}

// The C runtime's open flags in Win32 terms. The binary bit has no meaning for the Win32
// file API, which never translates line ends.
DWORD creationOf(int32_t flags) {
    const bool create = (flags & HOST_OPEN_CREATE) != 0;
    const bool truncate = (flags & HOST_OPEN_TRUNCATE) != 0;
    if (create) return truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

} // namespace

extern "C" {

int32_t KEVO_CALL hostOpen(const char* name, int32_t flags, int32_t permission) {
    Kernel& k = state();
    ++k.counters.opens;
    if (name == nullptr || k.faults.failOpen) return -1;
    const DWORD access = (flags & HOST_OPEN_READ_WRITE) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // A file created without write permission becomes read-only once it is closed.
    const DWORD attributes = (permission & HOST_PERMISSION_WRITE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE file = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creationOf(flags),
                              attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    const int32_t handle = k.nextHandle++;
    k.handles[handle] = file;
    return handle;
}

int32_t KEVO_CALL hostClose(int32_t handle) {
    Kernel& k = state();
    ++k.counters.closes;
    HANDLE file = fileOf(handle, "close");
    if (file == INVALID_HANDLE_VALUE) return -1;
    k.handles.erase(handle);
    return CloseHandle(file) ? 0 : -1;
}

int32_t KEVO_CALL hostRead(int32_t handle, void* buffer, int32_t count) {
    Kernel& k = state();
    const int32_t number = ++k.counters.reads;
    HANDLE file = fileOf(handle, "read");
    if (file == INVALID_HANDLE_VALUE || count < 0) return -1;
    int32_t want = count;
    if (k.faults.readChunk > 0) want = std::min(want, k.faults.readChunk);
    if (hits(number, k.faults.failRead, false)) {
        if (k.faults.failReadResult < 0) return k.faults.failReadResult;
        want = std::min(want, k.faults.failReadResult);
    }
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < want) {
        DWORD got = 0;
        if (!ReadFile(file, bytes + done, static_cast<DWORD>(want - done), &got, nullptr)) return -1;
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t KEVO_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    Kernel& k = state();
    ++k.counters.seeks;
    HANDLE file = fileOf(handle, "seek");
    if (file == INVALID_HANDLE_VALUE) return -1;
    // origin 0, 1, 2 are FILE_BEGIN, FILE_CURRENT, FILE_END.
    const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    const DWORD at = SetFilePointer(file, offset, nullptr, method);
    return at == INVALID_SET_FILE_POINTER ? -1 : static_cast<int32_t>(at);
}

int32_t KEVO_CALL hostWrite(int32_t handle, const void* buffer, int32_t count) {
    Kernel& k = state();
    const int32_t number = ++k.counters.writes;
    HANDLE file = fileOf(handle, "write");
    if (file == INVALID_HANDLE_VALUE) return -1;
    if (count == 0) k.errors.push_back("write of 0 bytes");
    if (count < 0) return -1;
    int32_t put = count;
    if (hits(number, k.faults.shortWrite, false))
        put = k.faults.shortWriteResult < 0 ? count - 1 : std::min(count, k.faults.shortWriteResult);
    const auto* bytes = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < put) {
        DWORD wrote = 0;
        if (!WriteFile(file, bytes + done, static_cast<DWORD>(put - done), &wrote, nullptr) || wrote == 0) break;
        done += static_cast<int32_t>(wrote);
    }
    return done;
}

void* KEVO_CALL hostAllocate(uint32_t size) {
    Kernel& k = state();
    const int32_t number = ++k.counters.allocations;
    if (hits(number, k.faults.failAllocation, k.faults.failAllAllocationsFrom != 0)) return nullptr;
    void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    FillMemory(block, size, 0xA5); // allocate's contents are never to be relied upon
    k.blocks[block] = size;
    k.liveBytes += size;
    k.peakBytes = std::max(k.peakBytes, k.liveBytes);
    return block;
}

void KEVO_CALL hostFree(void* block) {
    Kernel& k = state();
    ++k.counters.frees;
    auto it = k.blocks.find(block);
    if (it == k.blocks.end()) {
        k.errors.push_back(block == nullptr ? "free of null" : "free of a block that is not live");
        return;
    }
    k.liveBytes -= it->second;
    k.blocks.erase(it);
    HeapFree(GetProcessHeap(), 0, block);
}

uintptr_t KEVO_CALL hostCreatePalette(const uint8_t* entries, uintptr_t paletteParam) {
    Kernel& k = state();
    ++k.counters.palettes;
    auto palette = std::make_unique<HostPalette>();
    CopyMemory(palette->entries, entries, sizeof palette->entries);
    palette->paletteParam = paletteParam;
    k.palettes.push_back(std::move(palette));
    return reinterpret_cast<uintptr_t>(k.palettes.back().get());
}

const HostPalette* KEVO_CALL hostPaletteOf(uintptr_t palette) { return reinterpret_cast<const HostPalette*>(palette); }

void KEVO_CALL hostReleasePalette(uintptr_t) {
    // Palettes live until the next reset, so that tests can still look at them.
}

void KEVO_CALL kernelReset(void) {
    Kernel& k = state();
    for (auto& [handle, file] : k.handles) CloseHandle(file);
    for (auto& [block, size] : k.blocks) HeapFree(GetProcessHeap(), 0, block);
    k.handles.clear();
    k.nextHandle = 3;
    k.blocks.clear();
    k.liveBytes = k.peakBytes = 0;
    k.errors.clear();
    k.palettes.clear();
    k.faults = {};
    k.counters = {};
}

KernelFaults* KEVO_CALL kernelFaults(void) { return &state().faults; }
const KernelCounters* KEVO_CALL kernelCounters(void) { return &state().counters; }
int32_t KEVO_CALL kernelLiveBlocks(void) { return static_cast<int32_t>(state().blocks.size()); }
uint32_t KEVO_CALL kernelLiveBytes(void) { return state().liveBytes; }
uint32_t KEVO_CALL kernelPeakBytes(void) { return state().peakBytes; }
int32_t KEVO_CALL kernelOpenHandles(void) { return static_cast<int32_t>(state().handles.size()); }
int32_t KEVO_CALL kernelErrorCount(void) { return static_cast<int32_t>(state().errors.size()); }

const char* KEVO_CALL kernelError(int32_t index) {
    const Kernel& k = state();
    if (index < 0 || static_cast<size_t>(index) >= k.errors.size()) return nullptr;
    return k.errors[static_cast<size_t>(index)].c_str();
}

int32_t KEVO_CALL kernelPaletteCount(void) { return static_cast<int32_t>(state().palettes.size()); }

const HostPalette* KEVO_CALL kernelPalette(int32_t index) {
    const Kernel& k = state();
    if (index < 0 || static_cast<size_t>(index) >= k.palettes.size()) return nullptr;
    return k.palettes[static_cast<size_t>(index)].get();
}

} // extern "C"
