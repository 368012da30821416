// The fault sweeps of a save and a load (fault_sweep.cpp), over whichever module and test kernel
// a program has: the linked module on the in-memory kernel natively, kevo.dll's entry points on
// the Win32 test kernel DLL under wine.
#pragma once

#include <string>

#include "support/filter_hosts.h"
#include "support/kernel_ledger.h"
#include "support/test_support.h"

namespace robustness {

struct Sweep {
    testing_support::FltSaveEntry save;
    testing_support::FltLoadEntry load;
    const test_kernel::Controls& kernel;
    std::string file; // the name the page is saved to and loaded from
};

// `image` should code to several 32768-byte blocks, so that there are block writes between the
// header and the last one.
void sweepSave(const Sweep& sweep, const testing_support::Image& image);
// `image` is saved, then loaded in about 150 small blocks.
void sweepLoad(const Sweep& sweep, const testing_support::Image& image);

} // namespace robustness
