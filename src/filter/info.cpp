// fltInfo: recognises a file of the format by its magic and describes the image in the host's
// file-information record. Builds nothing, allocates nothing and leaves the handle open.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include "filter/file_header.h"
#include "filter/format_name.h"

namespace kevo {
namespace {

// Bytes of the image with every row padded to whole 32-bit words, or nothing when that does not
// fit the record's 32-bit field (possible only for a header that claims many bits per pixel).
bool paddedImageSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t* size) {
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    const uint64_t total = rowBytes * height;
    if (total > UINT32_MAX) return false;
    *size = static_cast<uint32_t>(total);
    return true;
}

} // namespace
} // namespace kevo

extern "C" KEVO_EXPORT int32_t KEVO_CALL fltInfo(FltInfoRequest* request) {
    using namespace kevo;
    uint8_t bytes[PROBE_SIZE];
    hostSeek(request->file, 0, 0);
    if (hostRead(request->file, bytes, PROBE_SIZE) != PROBE_SIZE) return 0;
    const FileHeader header = readFileHeader(bytes);
    if (header.magic != HEADER_MAGIC) return 0;
    uint32_t imageSize = 0;
    if (!paddedImageSize(header.width, header.height, header.bitsPerPixel, &imageSize)) return 0;

    FltFileInfo* info = request->info;
    info->formatId = FORMAT_ID;
    info->width = static_cast<int32_t>(header.width);
    info->height = static_cast<int32_t>(header.height);
    info->bitsPerPixel = static_cast<int32_t>(header.bitsPerPixel);
    info->imageSize = imageSize;
    info->xResolution = static_cast<int32_t>(header.xResolution);
    info->yResolution = static_cast<int32_t>(header.yResolution);
    info->orientation = orientationOf(header.flags);
    info->hostValue1 = 0;
    copyFormatName(info->formatName);
    info->hostValue2 = 1;
    info->flags |= 0x40;
    return 1;
}
