// The test kernels' faults and accounts: see kernel_ledger.h.
#include "support/kernel_ledger.h"

#include <algorithm>

namespace test_kernel {
namespace {

// A target of 0 switches the fault off, as the counters are raised before they are compared and so
// start at 1. With target 3, call 3 hits, and with andLater calls 4, 5 and so on do too.
bool hits(int32_t number, int32_t target, bool andLater) {
    return target != 0 && (number == target || (andLater && number > target));
}

} // namespace

// Blocks still live are forgotten here, so freeing one afterwards is recorded as misuse.
void Ledger::reset() {
    faults = {};
    counters = {};
    blocks.clear();
    liveBytes = peakBytes = 0;
    errors.clear();
    readSizes.clear();
    writeSizes.clear();
}

bool Ledger::allocationSucceeds() {
    const int32_t number = ++counters.allocations;
    // failAllAllocationsFrom acts only as a switch; the first number to fail comes from
    // failAllocation. If that is 0, nothing fails, whatever the switch says.
    return !hits(number, faults.failAllocation, faults.failAllAllocationsFrom != 0);
}

void Ledger::allocated(void* block, uint32_t size) {
    blocks[block] = size;
    liveBytes += size;
    peakBytes = std::max(peakBytes, liveBytes);
}

bool Ledger::freed(void* block) {
    ++counters.frees;
    auto it = blocks.find(block);
    if (it == blocks.end()) {
        errors.push_back(block == nullptr ? "free of null" : "free of a block that is not live");
        return false;
    }
    liveBytes -= it->second;
    blocks.erase(it);
    return true;
}

// The smallest limit wins: a read of 100 with readChunk 40 and a scripted result of 10 may deliver
// 10.
int32_t Ledger::readLimit(int32_t count) {
    const int32_t number = ++counters.reads;
    readSizes.push_back(static_cast<uint32_t>(count));
    if (count < 0) return -1;
    int32_t limit = count;
    if (faults.readChunk > 0) limit = std::min(limit, faults.readChunk);
    if (hits(number, faults.failRead, false)) {
        if (faults.failReadResult < 0) return faults.failReadResult;
        limit = std::min(limit, faults.failReadResult);
    }
    return limit;
}

int32_t Ledger::writeAmount(int32_t count) {
    const int32_t number = ++counters.writes;
    writeSizes.push_back(static_cast<uint32_t>(count));
    if (count == 0) errors.push_back("write of 0 bytes");
    if (count < 0) return -1;
    if (!hits(number, faults.shortWrite, false)) return count;
    // For a write of 512, a scripted -1 gives 511, 100 gives 100 and 600 is held to 512.
    return faults.shortWriteResult < 0 ? count - 1 : std::min(count, faults.shortWriteResult);
}

void Ledger::badHandle(const char* operation, int32_t handle) {
    errors.push_back(std::string(operation) + " of a handle that is not open: " + std::to_string(handle));
}

} // namespace test_kernel
