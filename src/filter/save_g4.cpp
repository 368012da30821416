// fltSaveG4: a KEVO file from a page's CCITT Group 4 code, taken from the host's getCode in
// blocks: the header written, every row read from its code words and coded (rows/g4_to_kevo),
// the code terminated; everything built is released and the file closed on every path.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include "coder/arithmetic_encoder.h"
#include "coder/coder_state.h"
#include "filter/file_header.h"
#include "filter/save_setup.h"
#include "rows/g4_to_kevo.h"

namespace kevo {
namespace {

int32_t takeCode(void* context, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    const auto* request = static_cast<const FltSaveG4Request*>(context);
    *count = 0;
    return request->getCode(request->userData, buffer, capacity, count);
}

int32_t codeRows(FltSaveG4Request* request, CoderState* state) {
    G4Save save{};
    int32_t status = createG4Save(&save, state, takeCode, request);
    for (int32_t row = 0; row < request->height && status == STATUS_OK; ++row) status = transcodeRowFromG4(state, &save);
    if (status == STATUS_OK) status = finishEncoding(state);
    request->fallbackRows = save.fallbackRows;
    destroyG4Save(&save);
    return status;
}

int32_t saveOpenFile(FltSaveG4Request* request, int32_t file) {
    uint8_t paletteData[16] = {};
    for (int i = 0; i < 3; ++i) {
        paletteData[8 + i] = request->palette[0][i];
        paletteData[12 + i] = request->palette[1][i];
    }
    int32_t status = writeHeader(file, makeFileHeader(request->width, request->height, request->xResolution,
                                                      request->yResolution, request->orientation, paletteData));
    if (status != STATUS_OK) return status;
    CoderState* state = nullptr;
    status = setUpEncoding(&state, file, request->width);
    if (status != STATUS_OK) return status;
    status = codeRows(request, state);
    destroyCoderState(state);
    return status;
}

} // namespace
} // namespace kevo

extern "C" KEVO_EXPORT int32_t KEVO_CALL fltSaveG4(FltSaveG4Request* request) {
    using namespace kevo;
    request->fallbackRows = 0;
    if (request->width < 0 || request->width > MAX_WIDTH || request->height < 0 || request->height > MAX_HEIGHT)
        return STATUS_BAD_DIMENSIONS;
    const int32_t file = hostOpen(request->fileName, SAVE_FLAGS, HOST_PERMISSION_WRITE);
    if (file < 0) return STATUS_FILE_CREATE;
    const int32_t status = saveOpenFile(request, file);
    hostClose(file);
    return status;
}
