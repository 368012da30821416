// fltSave: creates the file, asks the host for a row buffer and the palette (begin), writes the
// header, then fetches every row (getRow) and codes it against the row above; the code is
// terminated, everything built is released, the file closed, and the host's end called last on
// every path after the file was opened.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include "coder/arithmetic_encoder.h"
#include "coder/coder_state.h"
#include "filter/file_header.h"
#include "filter/save_setup.h"
#include "rows/row_encoder.h"

namespace kevo {
namespace {

inline constexpr int32_t HOST_ONE = 1; // passed to begin and getRow; its meaning is the host's

// What the driver takes from the bitmap before anything is opened; the rows are coded with
// exactly this geometry even if a callback changes the bitmap later.
struct Geometry {
    int32_t width;
    int32_t height;
};

// The host's variables that begin fills through their addresses.
struct HostRows {
    uintptr_t rowContext;
    uint8_t* rowBuffer;
    uint8_t* paletteData;
};

int32_t encodeRows(FltSaveRequest* request, CoderState* state, Geometry geometry, const HostRows& rows) {
    for (int32_t row = 0; row < geometry.height; ++row) {
        int32_t status = request->getRow(request->bitmap, rows.rowContext, rows.rowBuffer, row, HOST_ONE,
                                         request->userData, request->passThrough1, request->passThrough2,
                                         rows.paletteData);
        if (status != STATUS_OK) return status;
        status = encodeRow(state, rows.rowBuffer);
        if (status != STATUS_OK) return status;
    }
    return finishEncoding(state);
}

// Everything between a successful begin and the close of the file.
int32_t saveImage(FltSaveRequest* request, int32_t file, Geometry geometry, const HostRows& rows) {
    const FltBitmap* const bitmap = request->bitmap;
    int32_t status = writeHeader(file, makeFileHeader(geometry.width, geometry.height, bitmap->xResolution,
                                                      bitmap->yResolution, bitmap->orientation, rows.paletteData));
    if (status != STATUS_OK) return status;
    CoderState* state = nullptr;
    status = setUpEncoding(&state, file, geometry.width);
    if (status != STATUS_OK) return status;
    status = encodeRows(request, state, geometry, rows);
    destroyCoderState(state);
    return status;
}

constexpr bool describable(Geometry geometry) {
    return geometry.width >= 0 && geometry.width <= MAX_WIDTH && geometry.height >= 0 &&
           geometry.height <= MAX_HEIGHT;
}

} // namespace
} // namespace kevo

extern "C" KEVO_EXPORT int32_t KEVO_CALL fltSave(FltSaveRequest* request) {
    using namespace kevo;
    if (request->bitsPerPixel != 1) return STATUS_BAD_BITS_PER_PIXEL;
    // A size the header cannot hold, or a width the load side cannot read back, is refused
    // before anything is created or any callback runs.
    const Geometry geometry{request->bitmap->width, request->bitmap->height};
    if (!describable(geometry)) return STATUS_BAD_DIMENSIONS;

    const int32_t file = hostOpen(request->fileName, SAVE_FLAGS, HOST_PERMISSION_WRITE);
    if (file < 0) return STATUS_FILE_CREATE;

    HostRows rows{0, nullptr, nullptr};
    int32_t status = request->begin(request->bitmap, &rows.rowContext, request->bitsPerPixel, &request->userData,
                                    &rows.rowBuffer, HOST_ONE, request->passThrough1, request->passThrough2,
                                    &rows.paletteData);
    if (status == STATUS_OK) status = saveImage(request, file, geometry, rows);

    hostClose(file);
    request->end(request->bitmap, &rows.rowContext, &request->userData, &rows.rowBuffer, &rows.paletteData);
    return status;
}
