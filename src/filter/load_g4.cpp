// fltLoadG4: a file's rows as CCITT Group 4 code, handed to the host's putCode in blocks. The
// rows are decoded as fltLoad decodes them, each written as Group 4 code words as its modes come
// (rows/g4_transcoder). Everything built is released and the file closed on every path.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include "coder/coder_state.h"
#include "filter/file_header.h"
#include "filter/load_setup.h"
#include "rows/g4_codes.h"
#include "rows/g4_transcoder.h"

namespace kevo {
namespace {

inline constexpr int32_t LOAD_FLAGS = HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY;
inline constexpr uint32_t CODE_BLOCK = 32768; // what putCode gets at a time, but the last

// Room for a row's code, and four bytes of slack for the packer's word stores.
constexpr uint32_t rowRoom(int32_t lineBits) { return g4RowBitsBound(lineBits) / 8 + 8; }

int32_t putCode(const FltG4Request* request, uint8_t* block, G4Rows* rows) {
    const auto count = static_cast<uint32_t>(rows->bits.out - block);
    rows->bits.out = block;
    if (count == 0) return STATUS_OK;
    return request->putCode(request->userData, block, count);
}

int32_t codeRows(FltG4Request* request, CoderState* state, uint8_t* block) {
    G4Rows rows = startG4Rows(block);
    int32_t status = STATUS_OK;
    for (int32_t row = 0; row < request->height && status == STATUS_OK; ++row) {
        if (static_cast<uint32_t>(rows.bits.out - block) >= CODE_BLOCK) status = putCode(request, block, &rows);
        if (status == STATUS_OK) status = transcodeRowToG4(state, &rows);
        if (status == STATUS_OK) request->rowsDone = row + 1;
    }
    if (status == STATUS_OK) {
        putG4End(&rows.bits);
        status = putCode(request, block, &rows);
    }
    request->fallbackRows = rows.fallbackRows;
    releaseG4Rows(&rows);
    return status;
}

int32_t loadOpenFile(FltG4Request* request, int32_t file) {
    uint8_t bytes[HEADER_SIZE];
    if (hostRead(file, bytes, HEADER_SIZE) != HEADER_SIZE) return STATUS_FILE_READ;
    CoderState* state = nullptr;
    int32_t status = setUpDecoding(&state, file, request->width, request->readBufferSize);
    if (status != STATUS_OK) return status;
    auto* const block = static_cast<uint8_t*>(hostAllocate(CODE_BLOCK + rowRoom(request->width)));
    if (block == nullptr) {
        destroyCoderState(state);
        return STATUS_NO_MEMORY;
    }
    status = codeRows(request, state, block);
    hostFree(block);
    destroyCoderState(state);
    return status;
}

} // namespace
} // namespace kevo

extern "C" KEVO_EXPORT int32_t KEVO_CALL fltLoadG4(FltG4Request* request) {
    using namespace kevo;
    request->rowsDone = 0;
    request->fallbackRows = 0;
    if (request->fileName == nullptr) return STATUS_NO_FILE_NAME;
    if (request->width < 0 || request->width > MAX_WIDTH || request->height < 0) return STATUS_BAD_DIMENSIONS;
    const int32_t file = hostOpen(request->fileName, LOAD_FLAGS, HOST_PERMISSION_READ);
    if (file < 0) return STATUS_FILE_OPEN;
    const int32_t status = loadOpenFile(request, file);
    hostClose(file);
    return status;
}
