// kevokrnl.dll, the stand-in host kernel library for 32-bit Windows. It exports the eight
// kernel operations at their ordinals (open 189, close 188, read 190, seek 191, write 192,
// allocate 174, free 179, create-palette 163), which is how the module imports them, and under
// their names for hosts that link with it, plus the palette extras of host_kernel.h. Files are
// real files, blocks come from the process heap; nothing is shared between calls, so any
// number of threads may use it at once.
#include <kevo/kernel_extras.h>

#include "host/host_palette.h"
#include "host/win32_files.h"

extern "C" {

int32_t KEVO_CALL hostOpen(const char* name, int32_t flags, int32_t permission) {
    return win32_files::open(name, flags, permission);
}
int32_t KEVO_CALL hostClose(int32_t handle) { return win32_files::close(handle); }
int32_t KEVO_CALL hostRead(int32_t handle, void* buffer, int32_t count) {
    return win32_files::read(handle, buffer, count);
}
int32_t KEVO_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    return win32_files::seek(handle, offset, origin);
}
int32_t KEVO_CALL hostWrite(int32_t handle, const void* buffer, int32_t count) {
    return win32_files::write(handle, buffer, count);
}
void* KEVO_CALL hostAllocate(uint32_t size) { return win32_files::allocate(size); }
void KEVO_CALL hostFree(void* block) {
    if (block != nullptr) win32_files::release(block);
}

uintptr_t KEVO_CALL hostCreatePalette(const uint8_t* entries, uintptr_t paletteParam) {
    return host_palette::make(win32_files::allocate(sizeof(HostPalette)), entries, paletteParam);
}

const HostPalette* KEVO_CALL hostPaletteOf(uintptr_t palette) { return reinterpret_cast<const HostPalette*>(palette); }

void KEVO_CALL hostReleasePalette(uintptr_t palette) {
    if (palette != 0) win32_files::release(reinterpret_cast<void*>(palette));
}

} // extern "C"
