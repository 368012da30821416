// What the fuzz targets and the seed builder share: the filter hosts of the tests with the
// checks that must hold of a save or a load, and of the instrumented kernel after every call.
// A broken check aborts with a message, which libFuzzer turns into a crash with the input saved.
#pragma once

#include <kevo/filter.h>
#include <kevo/kernel_extras.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/instrumented_kernel.h"
#include "support/filter_hosts.h"

namespace fuzz_host {

[[noreturn]] inline void fail(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "fuzz check failed: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

inline void require(bool holds, const char* what, long long a = 0, long long b = 0) {
    if (!holds) fail(what, a, b);
}

// After every call: no block, no handle, no misuse of the kernel.
inline void requireKernelClean() {
    require(kernel::liveBlocks() == 0, "blocks left allocated", kernel::liveBlocks());
    require(kernel::openHandles() == 0, "handles left open", kernel::openHandles());
    const std::vector<std::string> errors = kernel::errors();
    if (!errors.empty()) {
        std::fprintf(stderr, "kernel error: %s\n", errors.front().c_str());
        fail("kernel misused", static_cast<long long>(errors.size()));
    }
}

inline int32_t rowBytes(int32_t width) { return (width + 7) / 8; }

using testing_support::LoadHost;
using testing_support::SaveHost;

// fltSave through the host, and what must hold of the callbacks: begin told 1 bit per pixel,
// every row asked once and in turn before end, end exactly once and last, with nothing left in
// the kernel by then, and every row asked when the save succeeded.
inline int32_t save(SaveHost& host) {
    host.atEnd = requireKernelClean;
    const int32_t status = host.save();
    require(host.begins == 0 || host.bitsPerPixel == 1, "begin: bits per pixel", host.bitsPerPixel);
    require(!host.outOfOrder, "getRow out of order", host.rowsAsked);
    require(host.ends == 1, "end not called exactly once", host.ends);
    require(status != STATUS_OK || host.rowsAsked == host.bitmap.height, "rows missing from a successful save",
            host.rowsAsked);
    return status;
}

// The load host as the fuzz targets use it: the first broken promise aborts; rows are counted,
// not kept.
inline void abortOnBrokenRows(LoadHost& host) {
    host.keepRuns = false;
    host.onBroken = [](const std::string& what) { fail(what.c_str()); };
}

// The bitmap as the header describes it: resolutions, orientation, and a palette made from
// the header's colours with zero fourth bytes and the host's paletteParam.
inline void requireDescribedBy(const LoadHost& host, const uint8_t* header) {
    const FltBitmap& bitmap = host.bitmap;
    require(bitmap.xResolution == (header[14] | header[15] << 8), "x resolution", bitmap.xResolution);
    require(bitmap.yResolution == (header[16] | header[17] << 8), "y resolution", bitmap.yResolution);
    require(bitmap.orientation == ((header[4] & 0xF0) ? 2 : 0), "orientation", bitmap.orientation);
    const HostPalette* palette = hostPaletteOf(bitmap.palette);
    const uint8_t entries[8] = {header[20], header[21], header[22], 0, header[24], header[25], header[26], 0};
    require(std::memcmp(palette->entries, entries, 8) == 0, "palette entries");
    require(palette->paletteParam == LoadHost::PALETTE_PARAM, "paletteParam",
            static_cast<long long>(palette->paletteParam));
}

} // namespace fuzz_host
