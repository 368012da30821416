// The instrumented host kernel of the tests, fuzzers and the coder benchmark: an in-memory
// file system and allocator that implements the eight kernel operations and lets a test script
// failures and check the module's resource accounting afterwards (the faults and accounts are
// those of kernel_ledger.h, which the Win32 test kernel keeps too).
//
// Typical use:
//     kernel::reset();                          // empty file system, counters and faults cleared
//     kernel::setFile("in.kevo", bytes);
//     kernel::faults().failAllocation = 3;      // the 3rd allocation from now on returns null
//     ... call the module ...
//     EXPECT_EQ(kernel::liveBlocks(), 0);
//     EXPECT_EQ(kernel::openHandles(), 0);
//     EXPECT_TRUE(kernel::errors().empty());
//
// Calls are numbered from 1 since the last reset(). All operations are thread-safe.
#pragma once

#include <kevo/kernel_extras.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/kernel_ledger.h"

namespace kernel {

using Faults = test_kernel::Faults;
using Counters = test_kernel::Counters;

struct Palette {
    uint8_t entries[8];
    uintptr_t paletteParam;
};

struct OpenCall {
    std::string name;
    int32_t flags;
    int32_t permission;
};

void reset();
Faults& faults(); // not locked: set faults before the module runs
Counters counters();

void setFile(const std::string& name, std::vector<uint8_t> bytes);
std::optional<std::vector<uint8_t>> file(const std::string& name);
void removeFile(const std::string& name);

int64_t liveBlocks();
uint64_t liveBytes();
uint64_t peakBytes();
int32_t openHandles();
std::vector<std::string> errors();   // double frees, foreign frees, bad handles, zero-byte writes
std::vector<Palette> palettes();     // every palette created, in order
std::vector<OpenCall> opens();       // every open, in order
std::vector<uint32_t> writeSizes();  // the count of every write, in order
std::vector<uint32_t> readSizes();   // the count asked by every read, in order

// All of the above that the fault sweeps use, as one record.
const test_kernel::Controls& controls();

} // namespace kernel
