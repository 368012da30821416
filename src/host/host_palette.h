// A palette of the stand-in kernels in a block of their own: the two colour entries and the
// host's paletteParam, given back through hostPaletteOf.
#pragma once

#include <kevo/kernel_extras.h>

#include <cstring>

namespace host_palette {

// Fills `block` (sizeof(HostPalette) bytes, or null) and gives it as the palette's handle.
inline uintptr_t make(void* block, const uint8_t* entries, uintptr_t paletteParam) {
    auto* palette = static_cast<HostPalette*>(block);
    if (palette == nullptr) return 0;
    std::memcpy(palette->entries, entries, sizeof palette->entries);
    palette->paletteParam = paletteParam;
    return reinterpret_cast<uintptr_t>(palette);
}

} // namespace host_palette
