// Encode: fltSave asks for the rows (kevo_host::save), which come from the caller's buffer or
// row source, and writes the file into a block of the call's, through the caller's writer, or
// to a file.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>
#include <kevo/kevo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "call_record.h"
#include "filter_calls.h"
#include "staged_file.h"

namespace kevo_api {
namespace {

using kevo_host::rowBytesFor;

// Where the rows of a save come from: `rows`, `stride` bytes apart, or `source`.
struct RowSource {
    size_t rowBytes = 0;
    const uint8_t* rows = nullptr;
    size_t stride = 0;
    KevoRowSource source = nullptr;
    void* user = nullptr;
};

int32_t fillRow(void* user, int32_t row, uint8_t* buffer) {
    const auto* source = static_cast<const RowSource*>(user);
    if (source->source != nullptr) {
        if (source->source(source->user, row, buffer, source->rowBytes) != KEVO_CONTINUE) return KEVO_ERROR_CALLBACK;
        return STATUS_OK;
    }
    std::memcpy(buffer, source->rows + static_cast<size_t>(row) * source->stride, source->rowBytes);
    return STATUS_OK;
}

bool storable(int32_t resolution) { return resolution >= 0 && resolution <= 0xFFFF; }

// Checks what every encode is given; fills `source` with the geometry and the palette.
int32_t prepare(int32_t width, int32_t height, const KevoSettings* settings, KevoSettings& chosen,
                RowSource& source) {
    if (width < 0 || width > MAX_WIDTH || height < 0 || height > MAX_HEIGHT) return STATUS_BAD_DIMENSIONS;
    if (settings != nullptr) {
        chosen = *settings;
    } else {
        kevoDefaultSettings(&chosen);
    }
    if (!storable(chosen.xResolution) || !storable(chosen.yResolution)) return KEVO_ERROR_INVALID_ARGUMENT;
    source.rowBytes = rowBytesFor(width);
    return KEVO_OK;
}

// prepare, and the caller's rows: `stride` apart, at least a row each.
int32_t prepareRows(const uint8_t* rows, size_t stride, int32_t width, int32_t height, const KevoSettings* settings,
                    KevoSettings& chosen, RowSource& source) {
    const int32_t status = prepare(width, height, settings, chosen, source);
    if (status != KEVO_OK) return status;
    if (stride < source.rowBytes || (rows == nullptr && source.rowBytes > 0 && height > 0))
        return KEVO_ERROR_INVALID_ARGUMENT;
    // The last row must lie within the address space: stride x (height - 1) + a row.
    if (height > 1 && stride > (static_cast<size_t>(PTRDIFF_MAX) - source.rowBytes) / static_cast<size_t>(height - 1))
        return KEVO_ERROR_INVALID_ARGUMENT;
    source.rows = rows;
    source.stride = stride;
    return KEVO_OK;
}

// fltSave of the call's stream, with a row buffer of the call's; a write that failed for want
// of memory or by the caller's writer says so rather than "cannot write".
int32_t save(CallRecord& call, int32_t width, int32_t height, const KevoSettings& settings, RowSource& source) {
    kevo_host::SaveRows rows;
    rows.width = width;
    rows.height = height;
    rows.xResolution = settings.xResolution;
    rows.yResolution = settings.yResolution;
    rows.orientation = settings.orientation;
    std::memcpy(rows.colours, settings.palette, sizeof rows.colours);
    rows.fill = fillRow;
    rows.user = &source;
    rows.buffer = static_cast<uint8_t*>(call.allocate(source.rowBytes));
    if (rows.buffer == nullptr) return STATUS_NO_MEMORY;
    int32_t status = kevo_host::save(call.name, rows);
    call.release(rows.buffer);
    if ((status == STATUS_FILE_WRITE || status == KEVO_OK) && call.stream.failure != 0) status = call.stream.failure;
    return status;
}

} // namespace
} // namespace kevo_api

using namespace kevo_api;

extern "C" KEVO_API void kevoDefaultSettings(KevoSettings* settings) {
    if (settings == nullptr) return;
    *settings = KevoSettings{};
    settings->xResolution = 300;
    settings->yResolution = 300;
    settings->orientation = 0;
    std::memset(settings->palette[0], 0xFF, 3);
    std::memset(settings->palette[1], 0x00, 3);
}

extern "C" KEVO_API int kevoEncode(const uint8_t* rows, size_t stride, int32_t width, int32_t height,
                                   const KevoSettings* settings, uint8_t** out, size_t* outSize) {
    if (out != nullptr) *out = nullptr;
    if (outSize != nullptr) *outSize = 0;
    if (out == nullptr || outSize == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    KevoSettings chosen{};
    RowSource source;
    int32_t status = prepareRows(rows, stride, width, height, settings, chosen, source);
    if (status != KEVO_OK) return status;

    CallRecord call;
    call.stream.kind = StreamKind::Buffer;
    CallScope scope(call);
    status = save(call, width, height, chosen, source);
    if (status == KEVO_OK) {
        *out = call.stream.buffer;
        *outSize = call.stream.length;
    } else {
        call.release(call.stream.buffer);
    }
    return status;
}

extern "C" KEVO_API int kevoEncodeRows(KevoRowSource rowSource, void* sourceUser, int32_t width, int32_t height,
                                       const KevoSettings* settings, KevoWriter writer, void* writerUser) {
    if (rowSource == nullptr || writer == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    KevoSettings chosen{};
    RowSource source;
    int32_t status = prepare(width, height, settings, chosen, source);
    if (status != KEVO_OK) return status;
    source.source = rowSource;
    source.user = sourceUser;

    CallRecord call;
    call.stream.kind = StreamKind::Writer;
    call.stream.writer = writer;
    call.stream.writerUser = writerUser;
    CallScope scope(call);
    return save(call, width, height, chosen, source);
}

extern "C" KEVO_API int kevoEncodeFile(const char* path, const uint8_t* rows, size_t stride, int32_t width,
                                       int32_t height, const KevoSettings* settings) {
    if (path == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    KevoSettings chosen{};
    RowSource source;
    int32_t status = prepareRows(rows, stride, width, height, settings, chosen, source);
    if (status != KEVO_OK) return status;

    CallRecord call;
    CallScope scope(call);
    StagedFile staged;
    status = stageFile(call, path, staged);
    if (status != KEVO_OK) return finishFile(call, staged, status);
    status = save(call, width, height, chosen, source);
    return finishFile(call, staged, status);
}

extern "C" KEVO_API int kevoTranscodeFromG4(const uint8_t* code, size_t size, int32_t width, int32_t height,
                                            const KevoSettings* settings, uint8_t** out, size_t* outSize,
                                            int32_t* fallbackRows) {
    if (out != nullptr) *out = nullptr;
    if (outSize != nullptr) *outSize = 0;
    if (fallbackRows != nullptr) *fallbackRows = 0;
    if (out == nullptr || outSize == nullptr || (code == nullptr && size > 0)) return KEVO_ERROR_INVALID_ARGUMENT;
    KevoSettings chosen{};
    RowSource source;
    int32_t status = prepare(width, height, settings, chosen, source);
    if (status != KEVO_OK) return status;

    CallRecord call;
    call.stream.kind = StreamKind::Buffer;
    CallScope scope(call);
    kevo_host::SaveRows rows;
    rows.width = width;
    rows.height = height;
    rows.xResolution = chosen.xResolution;
    rows.yResolution = chosen.yResolution;
    rows.orientation = chosen.orientation;
    std::memcpy(rows.colours, chosen.palette, sizeof rows.colours);
    status = kevo_host::saveG4(call.name, rows, code, size, fallbackRows);
    if ((status == STATUS_FILE_WRITE || status == KEVO_OK) && call.stream.failure != 0) status = call.stream.failure;
    if (status == KEVO_OK) {
        *out = call.stream.buffer;
        *outSize = call.stream.length;
    } else {
        call.release(call.stream.buffer);
    }
    return status;
}
