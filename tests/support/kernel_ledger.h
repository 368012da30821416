// What the two test kernels share: the failures a test scripts (the N-th allocation, write or
// read fails or comes up short) and the accounts they keep of every call, every live block and
// every misuse. The in-memory kernel of the native tests and the Win32 test kernel DLL keep
// one Ledger each around their own files and memory. Not locked: the kernel that holds it
// serialises the calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace test_kernel {

// Plain 32-bit fields, so that the Win32 test kernel can hand the record across its C interface.
struct Faults {
    int32_t failAllocation;         // number of the allocation that returns null (0: none)
    int32_t failAllAllocationsFrom; // non-zero: that allocation and every later one fail
    int32_t shortWrite;             // number of the write that reports shortWriteResult
    int32_t shortWriteResult;       // what that write reports (and writes); negative: count - 1
    int32_t failRead;               // number of the read that reports failReadResult
    int32_t failReadResult;         // -1 (error), 0 (end of file) or a short count
    int32_t readChunk;              // if > 0, no read delivers more than this many bytes
    int32_t failOpen;               // non-zero: every open gives -1
};

struct Counters {
    int32_t allocations;
    int32_t frees;
    int32_t reads;
    int32_t writes;
    int32_t seeks;
    int32_t opens;
    int32_t closes;
    int32_t palettes;
};

struct Ledger {
    Faults faults{};
    Counters counters{};
    std::unordered_map<void*, uint32_t> blocks; // live blocks and their sizes
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;
    std::vector<std::string> errors;
    std::vector<uint32_t> readSizes;  // the count asked by every read, in order
    std::vector<uint32_t> writeSizes; // the count of every write, in order

    // Clears the faults, the counters and the errors and forgets every block (the kernel frees
    // them first).
    void reset();

    // Counts an allocation; false when it is to fail.
    bool allocationSucceeds();
    void allocated(void* block, uint32_t size);
    // Counts a free; true when `block` was live (it is forgotten), else the misuse is recorded.
    bool freed(void* block);

    // Counts a read of `count` bytes: the most it may deliver, or (negative) what it reports at once.
    int32_t readLimit(int32_t count);
    // Counts a write of `count` bytes (a write of 0 is misuse): how many of them it writes.
    int32_t writeAmount(int32_t count);

    void badHandle(const char* operation, int32_t handle);
};

// A test kernel's controls as the fault sweeps and the clean-kernel checks use them, whichever
// kernel the program has: the in-memory one (kernel::controls()) or the Win32 test DLL, whose
// files are real ones.
struct Controls {
    void (*reset)();
    Faults& (*faults)();
    Counters (*counters)();
    int64_t (*liveBlocks)();
    int32_t (*openHandles)();
    std::vector<std::string> (*errors)();
    std::vector<uint32_t> (*writeSizes)();
    std::optional<std::vector<uint8_t>> (*file)(const std::string& name);
    void (*setFile)(const std::string& name, std::vector<uint8_t> bytes);
};

} // namespace test_kernel
