// The fault sweeps (fault_sweep.h) of the linked module on the in-memory kernel. The saved page:
// a dithered picture that codes to several 32768-byte blocks. The loaded page: a fax page of
// text and drawings, read in small blocks.
#include <kevo/filter.h>

#include <gtest/gtest.h>

#include "robustness/fault_sweep.h"
#include "robustness/robustness_host.h"
#include "support/instrumented_kernel.h"

namespace {

robustness::Sweep linkedModule() { return {&fltSave, &fltLoad, kernel::controls(), "sweep.kevo"}; }

TEST(FaultSweep, SaveFailsCleanlyAtEveryAllocationAndEveryWrite) {
    robustness::sweepSave(linkedModule(), robustness::page("mx", 2));
}

TEST(FaultSweep, LoadFailsCleanlyAtEveryAllocationAndEveryRead) {
    robustness::sweepLoad(linkedModule(), robustness::page("ccitt4", 3));
}

} // namespace
