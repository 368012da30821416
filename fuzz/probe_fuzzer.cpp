// Any bytes as the file that fltInfo probes: it answers 1 only for the magic with 18 bytes
// behind it, fills exactly the named fields from them, touches nothing when it answers 0, and
// allocates nothing, opens nothing and leaves the host's handle open.
#include <kevo/kevo.h>

#include <cstring>

#include "fuzz_host.h"

using fuzz_host::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kernel::reset();
    kernel::setFile("probe.kevo", std::vector<uint8_t>(data, data + size));
    const int32_t file = hostOpen("probe.kevo", HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    // Leave the handle somewhere in the file: the probe must start from byte 0 all the same.
    hostSeek(file, static_cast<int32_t>(size / 2), 0);

    FltFileInfo info;
    std::memset(&info, 0xC3, sizeof info);
    const FltFileInfo before = info;
    FltInfoRequest request{0, file, &info};
    const int32_t result = fltInfo(&request);

    auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
    // A header whose padded image would not fit the record's 32-bit size is refused as well.
    const bool recognised = size >= 18 && kevoHasMagic(data, size) &&
                            (uint64_t{u16(10)} * u16(8) + 31) / 32 * 4 * u16(12) <= UINT32_MAX;
    require(result == (recognised ? 1 : 0), "fltInfo result", result);
    if (!recognised) {
        require(std::memcmp(&info, &before, sizeof info) == 0, "record touched for a foreign file");
    } else {
        auto i16 = [&](size_t at) { return static_cast<int32_t>(u16(at)); };
        require(info.formatId == FORMAT_ID, "formatId", info.formatId);
        require(info.width == i16(10) && info.height == i16(12) && info.bitsPerPixel == i16(8), "geometry");
        const uint32_t rowBytes = (u16(10) * u16(8) + 31) / 32 * 4;
        require(info.imageSize == rowBytes * u16(12), "imageSize", info.imageSize);
        require(info.xResolution == i16(14) && info.yResolution == i16(16), "resolutions");
        require(info.orientation == ((data[4] & 0xF0) ? 2 : 0), "orientation", info.orientation);
        require(info.hostValue1 == 0 && info.hostValue2 == 1, "host values");
        require(std::memcmp(info.formatName, "KEVO Proprietary", 17) == 0, "format name");
        require(std::memcmp(info.formatName + 17, before.formatName + 17, 3) == 0, "bytes after the name");
        require(info.flags == (before.flags | 0x40u), "flags", info.flags);
        require(std::memcmp(info.hostFields0, before.hostFields0, sizeof info.hostFields0) == 0 &&
                    std::memcmp(info.hostFields1, before.hostFields1, sizeof info.hostFields1) == 0 &&
                    std::memcmp(info.hostFields2, before.hostFields2, sizeof info.hostFields2) == 0,
                "host fields touched");
    }
    const kernel::Counters counters = kernel::counters();
    require(counters.allocations == 0 && counters.opens == 1 && counters.closes == 0, "probe built something");
    require(kernel::openHandles() == 1, "the host's handle was closed");
    hostClose(file);
    fuzz_host::requireKernelClean();
    return 0;
}
