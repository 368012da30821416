/*
 * kevo: what the kernels of this project provide beyond the eight operations of host_kernel.h.
 * The module never calls these; the kevo tool and the tests do, so they need a kernel that has
 * them (the POSIX kernel, kevokrnl.dll and the test kernels do).
 *
 * A palette handle from hostCreatePalette gives back its two colour entries and the
 * paletteParam it was made with, and is released by the host when it is done with it.
 */
#ifndef KEVO_KERNEL_EXTRAS_H
#define KEVO_KERNEL_EXTRAS_H

#include <stdint.h>

#include <kevo/host_kernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostPalette {
    uint8_t entries[8];
    uintptr_t paletteParam;
} HostPalette;
const HostPalette* KEVO_CALL hostPaletteOf(uintptr_t palette);
void KEVO_CALL hostReleasePalette(uintptr_t palette);

#ifdef __cplusplus
}
#endif

#endif /* KEVO_KERNEL_EXTRAS_H */
