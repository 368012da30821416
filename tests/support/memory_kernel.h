// A lean in-memory host kernel for the benchmarks: files are byte vectors that the host
// attaches by name, blocks come from malloc with a small size prefix, and the live and peak
// allocated bytes are counted. No locks, no checks, no fault injection: a single-threaded host
// that wants only the codec's cost timed. (Tests use the instrumented kernel instead.)
#pragma once

#include <kevo/kernel_extras.h>

#include <cstdint>
#include <string>
#include <vector>

namespace memory_kernel {

// Makes `name` a file whose bytes live in *bytes (owned by the caller, which keeps it alive
// while the file is open). Opening with truncate clears it but keeps its capacity. A null
// `bytes` makes a sink: writes are counted, not kept, and reads give end of file.
void attach(const std::string& name, std::vector<uint8_t>* bytes);
void detach(const std::string& name);

// Bytes written to a sink since it was attached (or last truncated).
uint64_t sinkSize(const std::string& name);

uint64_t liveBytes();
uint64_t peakBytes();
void resetPeak(); // the peak becomes the live bytes
int32_t openHandles();

} // namespace memory_kernel
