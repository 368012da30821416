// Any bytes as a file for fltLoad. As a host would, the geometry comes from the header's width
// and height fields (kept to widths 0..29999, heights 0..4096 and a few million pixels). The
// header's colour count, which the load never reads, sets the reads: byte 19 the read-buffer
// size (0: 4096, else the byte - 1, so also 0), byte 18 above 2 a limit of byte 18 + 25 bytes on
// what any read delivers (28 or more, so that the header still comes in one read). Only
// statuses may come back, every row keeps the RunList promise, the bitmap is described exactly
// when the set-up succeeded, and nothing is left behind.
#include <algorithm>

#include "fuzz_host.h"

using fuzz_host::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[28] = {};
    std::memcpy(header, data, std::min<size_t>(size, sizeof header));
    const int32_t width = (header[10] | header[11] << 8) % (MAX_WIDTH + 1);
    int32_t height = (header[12] | header[13] << 8) % 4097;
    height = std::min(height, (1 << 22) / (width + 1));
    const uint32_t readBufferSize = header[19] == 0 ? 4096u : header[19] - 1u;

    kernel::reset();
    kernel::faults().readChunk = header[18] > 2 ? header[18] + 25 : 0;
    kernel::setFile("load.kevo", std::vector<uint8_t>(data, data + size));
    fuzz_host::LoadHost host("load.kevo", width, height, readBufferSize);
    fuzz_host::abortOnBrokenRows(host);
    const int32_t status = host.load();

    require(status == STATUS_OK || status == STATUS_FILE_READ || status == STATUS_BAD_STREAM, "status", status);
    require(status != STATUS_OK || host.rowsPut == height, "rows of a successful load", host.rowsPut, height);
    require(status == STATUS_OK || host.rowsPut < height || height == 0, "failed after the last row", host.rowsPut);
    // Header, then 17 bits of stream to prime the decoder.
    const bool setUp = size >= 31 && readBufferSize > 0;
    require(kernel::counters().palettes == (setUp ? 1 : 0), "palettes made", kernel::counters().palettes);
    if (setUp)
        fuzz_host::requireDescribedBy(host, header);
    else
        require(host.untouched(), "bitmap touched by a failed set-up");
    fuzz_host::requireKernelClean();
    return 0;
}
