// fltLoad: decodes a file row by row into the host's bitmap. The geometry comes from the bitmap
// (filled by the host from fltInfo), the resolutions, orientation and colours from the header;
// every row goes to the host's putRow as a RunList. Everything built is released and the file
// closed on every path.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include "coder/coder_state.h"
#include "filter/file_header.h"
#include "filter/load_setup.h"
#include "rows/row_decoder.h"

namespace kevo {
namespace {

inline constexpr int32_t LOAD_FLAGS = HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY;

void describeBitmap(FltBitmap* bitmap, const FileHeader& header) {
    bitmap->xResolution = static_cast<int32_t>(header.xResolution);
    bitmap->yResolution = static_cast<int32_t>(header.yResolution);
    bitmap->orientation = orientationOf(header.flags);
    uint8_t entries[8];
    for (int i = 0; i < 3; ++i) {
        entries[i] = header.palette0[i];
        entries[4 + i] = header.palette1[i];
    }
    entries[3] = 0;
    entries[7] = 0;
    bitmap->palette = hostCreatePalette(entries, bitmap->paletteParam);
}

int32_t decodeRows(FltLoadRequest* request, CoderState* state, void* runList) {
    FltBitmap* const bitmap = request->bitmap;
    for (int32_t row = 0; row < bitmap->height; ++row) {
        int32_t status = decodeRow(state, runList);
        if (status != STATUS_OK) return status;
        uint32_t flags = ROW_FLAGS_FIXED;
        if (row == 0) flags |= ROW_FLAG_FIRST;
        if (row == bitmap->height - 1) flags |= ROW_FLAG_LAST;
        status = request->putRow(request->userData, bitmap, runList, flags, row, 1, request->passThrough);
        if (status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

int32_t loadOpenFile(FltLoadRequest* request, int32_t file) {
    uint8_t bytes[HEADER_SIZE];
    if (hostRead(file, bytes, HEADER_SIZE) != HEADER_SIZE) return STATUS_FILE_READ;
    const FileHeader header = readFileHeader(bytes);

    FltBitmap* const bitmap = request->bitmap;
    const int32_t width = bitmap->width;
    CoderState* state = nullptr;
    int32_t status = setUpDecoding(&state, file, width, request->readBufferSize);
    if (status != STATUS_OK) return status;
    void* const runList = hostAllocate(runListBytes(width));
    if (runList == nullptr) {
        destroyCoderState(state);
        return STATUS_NO_MEMORY;
    }
    describeBitmap(bitmap, header);
    status = decodeRows(request, state, runList);
    hostFree(runList);
    destroyCoderState(state);
    return status;
}

} // namespace
} // namespace kevo

extern "C" KEVO_EXPORT int32_t KEVO_CALL fltLoad(FltLoadRequest* request) {
    using namespace kevo;
    if (request->fileName == nullptr) return STATUS_NO_FILE_NAME;
    // The decoder's lists and sentinels cover rows of up to MAX_WIDTH pixels.
    const int32_t width = request->bitmap->width;
    if (width < 0 || width > MAX_WIDTH) return STATUS_BAD_DIMENSIONS;
    const int32_t file = hostOpen(request->fileName, LOAD_FLAGS, HOST_PERMISSION_READ);
    if (file < 0) return STATUS_FILE_OPEN;
    const int32_t status = loadOpenFile(request, file);
    hostClose(file);
    return status;
}
