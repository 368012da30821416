// kevokrnl.dll as the Win32 tests build it: the real files and heap blocks of the shipped
// kernel DLL (src/host/win32_files.h) behind the fault injection and accounting that the
// in-memory kernel of the native tests keeps too (support/kernel_ledger.h). Besides the eight
// operations and the palette extras it exports, by name only, the controls below, with which
// a test host scripts failures and checks the module's accounting afterwards. Calls are
// numbered from 1 since the last kernelReset(). The kernel is meant for one thread, like the
// filter host that drives the module.
#pragma once

#include <kevo/kernel_extras.h>

#include "support/kernel_ledger.h"

using KernelFaults = test_kernel::Faults;
using KernelCounters = test_kernel::Counters;

extern "C" {

// Closes every handle still open, frees every block still live, forgets the palettes, and
// clears the counters, the faults and the error list.
void KEVO_CALL kernelReset(void);
// The faults in force; set them before the module runs.
KernelFaults* KEVO_CALL kernelFaults(void);
const KernelCounters* KEVO_CALL kernelCounters(void);

int32_t KEVO_CALL kernelLiveBlocks(void);
uint32_t KEVO_CALL kernelLiveBytes(void);
uint32_t KEVO_CALL kernelPeakBytes(void);
int32_t KEVO_CALL kernelOpenHandles(void);

// Misuse seen since the reset: double or foreign frees, bad handles, writes of 0 bytes.
int32_t KEVO_CALL kernelErrorCount(void);
const char* KEVO_CALL kernelError(int32_t index);

// The count of every write since the reset, in order.
int32_t KEVO_CALL kernelWriteSizeCount(void);
uint32_t KEVO_CALL kernelWriteSize(int32_t index);

// Every palette created since the reset, in order; the handles stay valid until the reset.
int32_t KEVO_CALL kernelPaletteCount(void);
const HostPalette* KEVO_CALL kernelPalette(int32_t index);

} // extern "C"
