// The Win32 test kernel DLL: see test_kernel.h.
#include "win32/test_kernel.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/win32_files.h"

namespace {

struct Kernel {
    test_kernel::Ledger ledger;
    std::set<int32_t> handles;
    std::vector<std::unique_ptr<HostPalette>> palettes;
};

Kernel& state() {
    static Kernel kernel;
    return kernel;
}

// True when `handle` is open; otherwise the misuse is recorded.
bool isOpen(int32_t handle, const char* operation) {
    Kernel& k = state();
    if (k.handles.count(handle) != 0) return true;
    k.ledger.badHandle(operation, handle);
    return false;
}

} // namespace

extern "C" {

int32_t KEVO_CALL hostOpen(const char* name, int32_t flags, int32_t permission) {
    Kernel& k = state();
    ++k.ledger.counters.opens;
    if (k.ledger.faults.failOpen) return -1;
    const int32_t handle = win32_files::open(name, flags, permission);
    if (handle >= 0) k.handles.insert(handle);
    return handle;
}

int32_t KEVO_CALL hostClose(int32_t handle) {
    Kernel& k = state();
    ++k.ledger.counters.closes;
    if (!isOpen(handle, "close")) return -1;
    k.handles.erase(handle);
    return win32_files::close(handle);
}

int32_t KEVO_CALL hostRead(int32_t handle, void* buffer, int32_t count) {
    const int32_t limit = state().ledger.readLimit(count);
    if (!isOpen(handle, "read")) return -1;
    return limit < 0 ? limit : win32_files::read(handle, buffer, limit);
}

int32_t KEVO_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    ++state().ledger.counters.seeks;
    if (!isOpen(handle, "seek")) return -1;
    return win32_files::seek(handle, offset, origin);
}

int32_t KEVO_CALL hostWrite(int32_t handle, const void* buffer, int32_t count) {
    const int32_t put = state().ledger.writeAmount(count);
    if (!isOpen(handle, "write")) return -1;
    return put < 0 ? -1 : win32_files::write(handle, buffer, put);
}

void* KEVO_CALL hostAllocate(uint32_t size) {
    Kernel& k = state();
    if (!k.ledger.allocationSucceeds()) return nullptr;
    void* block = win32_files::allocate(size);
    if (block == nullptr) return nullptr;
    FillMemory(block, size, 0xA5); // allocate's contents are never to be relied upon
    k.ledger.allocated(block, size);
    return block;
}

void KEVO_CALL hostFree(void* block) {
    if (state().ledger.freed(block)) win32_files::release(block);
}

uintptr_t KEVO_CALL hostCreatePalette(const uint8_t* entries, uintptr_t paletteParam) {
    Kernel& k = state();
    ++k.ledger.counters.palettes;
    auto palette = std::make_unique<HostPalette>();
    std::memcpy(palette->entries, entries, sizeof palette->entries);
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
    for (int32_t handle : k.handles) win32_files::close(handle);
    for (auto& [block, size] : k.ledger.blocks) win32_files::release(block);
    k.handles.clear();
    k.palettes.clear();
    k.ledger.reset();
}

KernelFaults* KEVO_CALL kernelFaults(void) { return &state().ledger.faults; }
const KernelCounters* KEVO_CALL kernelCounters(void) { return &state().ledger.counters; }
int32_t KEVO_CALL kernelLiveBlocks(void) { return static_cast<int32_t>(state().ledger.blocks.size()); }
uint32_t KEVO_CALL kernelLiveBytes(void) { return static_cast<uint32_t>(state().ledger.liveBytes); }
uint32_t KEVO_CALL kernelPeakBytes(void) { return static_cast<uint32_t>(state().ledger.peakBytes); }
int32_t KEVO_CALL kernelOpenHandles(void) { return static_cast<int32_t>(state().handles.size()); }
int32_t KEVO_CALL kernelErrorCount(void) { return static_cast<int32_t>(state().ledger.errors.size()); }

const char* KEVO_CALL kernelError(int32_t index) {
    const auto& errors = state().ledger.errors;
    if (index < 0 || static_cast<size_t>(index) >= errors.size()) return nullptr;
    return errors[static_cast<size_t>(index)].c_str();
}

int32_t KEVO_CALL kernelWriteSizeCount(void) { return static_cast<int32_t>(state().ledger.writeSizes.size()); }

uint32_t KEVO_CALL kernelWriteSize(int32_t index) {
    const auto& sizes = state().ledger.writeSizes;
    return index >= 0 && static_cast<size_t>(index) < sizes.size() ? sizes[static_cast<size_t>(index)] : 0;
}

int32_t KEVO_CALL kernelPaletteCount(void) { return static_cast<int32_t>(state().palettes.size()); }

const HostPalette* KEVO_CALL kernelPalette(int32_t index) {
    const Kernel& k = state();
    if (index < 0 || static_cast<size_t>(index) >= k.palettes.size()) return nullptr;
    return k.palettes[static_cast<size_t>(index)].get();
}

} // extern "C"
