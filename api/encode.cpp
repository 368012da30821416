// Encode: fltSave asks for the rows through begin/getRow/end, which take them from the
// caller's buffer or row source, and writes the file into a block of the job's, through the
// caller's writer, or to a file.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>
#include <kevo/kevo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "job.h"
#include "staged_file.h"

namespace kevo_api {
namespace {

// Where the rows of a save come from: `rows`, `stride` bytes apart, or `source`.
struct RowSource {
    int32_t width = 0;
    size_t rowBytes = 0;
    const uint8_t* rows = nullptr;
    size_t stride = 0;
    KevoRowSource source = nullptr;
    void* user = nullptr;
    Job* job = nullptr;
    uint8_t* row = nullptr;
    uint8_t paletteData[16] = {};
};

// The bits after a row's last pixel, which the caller need not clear.
constexpr uint8_t lastByteMask(int32_t width) {
    return static_cast<uint8_t>(0xFFu << ((8 - (width & 7)) & 7));
}

int32_t KEVO_CALL beginSave(FltBitmap*, uintptr_t* rowContext, int32_t, uintptr_t* userData, uint8_t** rowBuffer,
                            int32_t, uintptr_t, uintptr_t, uint8_t** paletteData) {
    auto* source = reinterpret_cast<RowSource*>(*userData);
    *rowContext = 0;
    source->row = static_cast<uint8_t*>(source->job->allocate(source->rowBytes));
    if (source->row == nullptr) return STATUS_NO_MEMORY;
    *rowBuffer = source->row;
    *paletteData = source->paletteData;
    return STATUS_OK;
}

int32_t KEVO_CALL getSaveRow(FltBitmap*, uintptr_t, uint8_t* rowBuffer, int32_t row, int32_t, uintptr_t userData,
                             uintptr_t, uintptr_t, uint8_t*) {
    const auto* source = reinterpret_cast<const RowSource*>(userData);
    if (source->rowBytes == 0) return STATUS_OK;
    if (source->source != nullptr) {
        if (source->source(source->user, row, rowBuffer, source->rowBytes) != 0) return KEVO_ERROR_CALLBACK;
    } else {
        std::memcpy(rowBuffer, source->rows + static_cast<size_t>(row) * source->stride, source->rowBytes);
    }
    rowBuffer[source->rowBytes - 1] &= lastByteMask(source->width);
    return STATUS_OK;
}

int32_t KEVO_CALL endSave(FltBitmap*, uintptr_t*, uintptr_t* userData, uint8_t**, uint8_t**) {
    auto* source = reinterpret_cast<RowSource*>(*userData);
    source->job->release(source->row);
    source->row = nullptr;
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
    source.width = width;
    source.rowBytes = rowBytesFor(width);
    std::memcpy(source.paletteData + 8, chosen.palette[0], 3);
    std::memcpy(source.paletteData + 12, chosen.palette[1], 3);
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

// fltSave of the job's stream; a write that failed for want of memory or by the caller's
// writer says so rather than "cannot write".
int32_t save(Job& job, int32_t height, const KevoSettings& settings, RowSource& source) {
    source.job = &job;
    FltBitmap bitmap{};
    bitmap.width = source.width;
    bitmap.height = height;
    bitmap.xResolution = settings.xResolution;
    bitmap.yResolution = settings.yResolution;
    bitmap.orientation = settings.orientation;
    FltSaveRequest request{};
    request.fileName = job.name;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.userData = reinterpret_cast<uintptr_t>(&source);
    request.begin = beginSave;
    request.getRow = getSaveRow;
    request.end = endSave;
    int32_t status = fltSave(&request);
    if ((status == STATUS_FILE_WRITE || status == KEVO_OK) && job.stream.failure != 0) status = job.stream.failure;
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

    Job job;
    job.stream.kind = StreamKind::Buffer;
    JobScope scope(job);
    status = save(job, height, chosen, source);
    if (status == KEVO_OK) {
        *out = job.stream.buffer;
        *outSize = job.stream.length;
    } else {
        job.release(job.stream.buffer);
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

    Job job;
    job.stream.kind = StreamKind::Writer;
    job.stream.writer = writer;
    job.stream.writerUser = writerUser;
    JobScope scope(job);
    return save(job, height, chosen, source);
}

extern "C" KEVO_API int kevoEncodeFile(const char* path, const uint8_t* rows, size_t stride, int32_t width,
                                       int32_t height, const KevoSettings* settings) {
    if (path == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    KevoSettings chosen{};
    RowSource source;
    int32_t status = prepareRows(rows, stride, width, height, settings, chosen, source);
    if (status != KEVO_OK) return status;

    Job job;
    JobScope scope(job);
    StagedFile staged;
    status = stageFile(job, path, staged);
    if (status != KEVO_OK) return finishFile(job, staged, status);
    status = save(job, height, chosen, source);
    return finishFile(job, staged, status);
}
