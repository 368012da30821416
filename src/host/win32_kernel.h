/*
 * The stand-in host kernel library for 32-bit Windows, kevokrnl.dll.
 *
 * It exports the eight kernel operations of host_kernel.h at their ordinals (open 189, close 188,
 * read 190, seek 191, write 192, allocate 174, free 179, create-palette 163), which is how the
 * module imports them, and under their names for hosts that link with it. Files are real files
 * (CreateFileA and friends), blocks come from the process heap.
 *
 * Beside them it exports, by name only, the controls below, with which a test host scripts
 * failures and checks the module's accounting afterwards, the way the instrumented in-memory
 * kernel of the native tests does. Calls are numbered from 1 since the last kernelReset().
 * The kernel is meant for one thread, like the filter host that drives the module.
 */
#ifndef KEVO_WIN32_KERNEL_H
#define KEVO_WIN32_KERNEL_H

#include <kevo/host_kernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KernelFaults {
    int32_t failAllocation;         /* number of the allocation that returns null (0: none) */
    int32_t failAllAllocationsFrom; /* non-zero: that allocation and every later one fail */
    int32_t shortWrite;             /* number of the write that reports shortWriteResult */
    int32_t shortWriteResult;       /* what that write reports (and writes); negative: count - 1 */
    int32_t failRead;               /* number of the read that reports failReadResult */
    int32_t failReadResult;         /* -1 (error), 0 (end of file) or a short count */
    int32_t readChunk;              /* if > 0, no read delivers more than this many bytes */
    int32_t failOpen;               /* non-zero: every open gives -1 */
} KernelFaults;

typedef struct KernelCounters {
    int32_t allocations;
    int32_t frees;
    int32_t reads;
    int32_t writes;
    int32_t seeks;
    int32_t opens;
    int32_t closes;
    int32_t palettes;
} KernelCounters;

/* Closes every handle still open, frees every block still live, forgets the palettes, and
 * clears the counters, the faults and the error list. */
void KEVO_CALL kernelReset(void);
/* The faults in force; set them before the module runs. */
KernelFaults* KEVO_CALL kernelFaults(void);
const KernelCounters* KEVO_CALL kernelCounters(void);

int32_t KEVO_CALL kernelLiveBlocks(void);
uint32_t KEVO_CALL kernelLiveBytes(void);
uint32_t KEVO_CALL kernelPeakBytes(void);
int32_t KEVO_CALL kernelOpenHandles(void);

/* Misuse seen since the reset: double or foreign frees, bad handles, writes of 0 bytes. */
int32_t KEVO_CALL kernelErrorCount(void);
const char* KEVO_CALL kernelError(int32_t index);

/* Every palette created since the reset, in order; the handles stay valid until the reset. */
int32_t KEVO_CALL kernelPaletteCount(void);
const HostPalette* KEVO_CALL kernelPalette(int32_t index);

#ifdef __cplusplus
}
#endif

#endif /* KEVO_WIN32_KERNEL_H */
