// The instrumented host kernel: an in-memory file system and allocator that implements the
// eight kernel operations and lets a test (or a fuzzer or benchmark) script failures and check
// the module's resource accounting afterwards.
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

#include <kevo/host_kernel.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kernel {

struct Faults {
    int64_t failAllocation = 0; // number of the allocation that returns null (0: none)
    bool failAllAllocationsFrom = false; // with failAllocation: that one and every later one fail
    int64_t shortWrite = 0;     // number of the write that reports shortWriteResult
    int32_t shortWriteResult = -1; // what that write reports; negative: count - 1
    int64_t failRead = 0;       // number of the read that reports failReadResult
    int32_t failReadResult = -1; // -1 (error), 0 (end of file) or a short count
    int32_t readChunk = 0;      // if > 0, no read delivers more than this many bytes
    bool failOpen = false;      // every open gives -1
};

struct Counters {
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t reads = 0;
    int64_t writes = 0;
    int64_t seeks = 0;
    int64_t opens = 0;
    int64_t closes = 0;
    int64_t palettes = 0;
};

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

} // namespace kernel
