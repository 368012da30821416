// Probe and decode: fltInfo describes the stream, fltLoad (with the probed geometry) hands
// every row over as a RunList, and putRow turns it into packed bits in the caller's buffer, a
// buffer of our own, or a row for the caller's sink.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>
#include <kevo/kevo.h>

#include <cstring>

#include "call_record.h"
#include "filter_calls.h"
#include "run_painting.h"

namespace kevo_api {
namespace {

using kevo_host::rowBytesFor;

inline constexpr uint32_t PROBE_READ_BUFFER_SIZE = 64; // a probe reads the header and 17 bits
inline constexpr int32_t PROBE_BYTES = 18;              // what fltInfo needs of a header

// Where the rows of a load go: into `out`, `stride` bytes apart, or one at a time to `sink`
// through `row`, or one byte a pixel into the rows that `pixelRows` names (colour c as
// values[c]). Only each row's own bytes are written, never the bytes between.
struct RowTarget {
    int32_t width = 0;
    size_t rowBytes = 0;
    uint8_t* out = nullptr;
    size_t stride = 0;
    KevoRowSink sink = nullptr;
    void* user = nullptr;
    uint8_t* row = nullptr;
    uint8_t* const* pixelRows = nullptr;
    uint8_t values[2] = {0, 0};
    int32_t rowsDone = 0;
};

// A row of pixel bytes, every one written: a row that the runs do not fill becomes colour 0.
int32_t putPixelRow(RowTarget& target, const void* runList, int32_t row) {
    uint8_t* pixels = target.pixelRows[row];
    const auto width = static_cast<uint32_t>(target.width);
    if (!kevo_host::paintRunBytes(runList, width, pixels, target.values)) {
        std::memset(pixels, target.values[0], width);
        return STATUS_BAD_STREAM;
    }
    ++target.rowsDone;
    return STATUS_OK;
}

int32_t KEVO_CALL putRow(uintptr_t userData, FltBitmap*, const void* runList, uint32_t, int32_t row, int32_t,
                         uintptr_t) {
    auto* target = reinterpret_cast<RowTarget*>(userData);
    if (row != target->rowsDone) return STATUS_BAD_STREAM;
    if (target->pixelRows != nullptr) return putPixelRow(*target, runList, row);
    uint8_t* packed = target->sink != nullptr ? target->row : target->out + static_cast<size_t>(row) * target->stride;
    std::memset(packed, 0, target->rowBytes);
    if (!kevo_host::paintRuns(runList, static_cast<uint32_t>(target->width), packed)) {
        std::memset(packed, 0, target->rowBytes); // rows that were not decoded stay colour 0
        return STATUS_BAD_STREAM;
    }
    if (target->sink != nullptr && target->sink(target->user, row, packed, target->rowBytes) != 0)
        return KEVO_ERROR_CALLBACK;
    ++target->rowsDone;
    return STATUS_OK;
}

Stream bytesStream(const uint8_t* data, size_t size) {
    Stream stream;
    stream.kind = StreamKind::Bytes;
    stream.data = data;
    stream.length = size;
    return stream;
}

Stream fileStream(const char* path) {
    Stream stream;
    stream.kind = StreamKind::File;
    stream.path = path;
    return stream;
}

// fltInfo on the call's stream. `described` gets the header's fields when it is recognised.
// When it is not: it cannot be read (a folder, say), a header cut short, one that fltInfo
// cannot describe, or bytes of another kind.
int32_t describe(CallRecord& call, KevoInfo& described) {
    FltFileInfo header{};
    uint8_t first[PROBE_BYTES];
    int32_t got = 0;
    const int32_t recognised = kevo_host::probe(call.name, header, first, PROBE_BYTES, &got);
    if (recognised == STATUS_FILE_OPEN) return STATUS_FILE_OPEN;
    if (recognised != 1) {
        if (got < 0) return STATUS_FILE_READ;
        if (!kevoHasMagic(first, static_cast<size_t>(got))) return KEVO_ERROR_NOT_KEVO;
        if (got < PROBE_BYTES) return STATUS_FILE_READ;
        return KEVO_ERROR_UNSUPPORTED;
    }
    described.width = header.width;
    described.height = header.height;
    described.xResolution = header.xResolution;
    described.yResolution = header.yResolution;
    described.orientation = header.orientation;
    if (header.bitsPerPixel != 1 || header.width > MAX_WIDTH) return KEVO_ERROR_UNSUPPORTED;
    return KEVO_OK;
}

// The caller's limit on a decode's pixels, checked before anything is allocated for the rows.
int32_t withinLimit(const CallRecord& call, const KevoInfo& described) {
    if (call.options == nullptr || call.options->maxPixels == 0) return KEVO_OK;
    const auto pixels = static_cast<uint64_t>(described.width) * static_cast<uint64_t>(described.height);
    return pixels > call.options->maxPixels ? KEVO_ERROR_TOO_LARGE : KEVO_OK;
}

// fltLoad of `height` rows into `target`; the palette the module stored goes into `described`.
int32_t load(CallRecord& call, int32_t height, uint32_t readBufferSize, RowTarget& target, KevoInfo& described) {
    FltBitmap bitmap{};
    bitmap.width = target.width;
    bitmap.height = height;
    const int32_t status = kevo_host::load(call.name, bitmap, putRow, &target, readBufferSize);
    if (call.havePalette) {
        std::memcpy(described.palette[0], call.palette.entries, 3);
        std::memcpy(described.palette[1], call.palette.entries + 4, 3);
    }
    return status;
}

// What every decode form does around its own part: fltInfo first, then `decode` (given the
// header's fields, to which it adds the palette) if the stream can be decoded and the image is
// within the caller's limit; *info gets the fields in either case.
template <typename Decode>
int32_t describedDecode(CallRecord& call, KevoInfo* info, Decode&& decode) {
    KevoInfo described{};
    int32_t status = describe(call, described);
    if (status == KEVO_OK) status = withinLimit(call, described);
    if (status == KEVO_OK) status = decode(described);
    if (info != nullptr) *info = described;
    return status;
}

// The probe's palette comes from a load of no rows. The pixel limit is not the probe's: it
// tells the caller the size, which is what a caller checks.
int32_t probe(CallRecord& call, KevoInfo* info) {
    KevoInfo described{};
    int32_t status = describe(call, described);
    if (status == KEVO_OK) {
        RowTarget target;
        target.width = described.width;
        status = load(call, 0, PROBE_READ_BUFFER_SIZE, target, described);
    }
    *info = described;
    return status;
}

// Decodes into `out` after checking that it holds the image. `clearRest`: the rows that no
// putRow reached are made colour 0 (not needed of a block that a failure discards).
int32_t decodeInto(CallRecord& call, uint8_t* out, size_t outSize, size_t stride, KevoInfo& described,
                   int32_t* rowsDecoded, bool clearRest = true) {
    const size_t rowBytes = rowBytesFor(described.width);
    const auto height = static_cast<size_t>(described.height);
    if (stride < rowBytes) return KEVO_ERROR_INVALID_ARGUMENT;
    // The last row needs only its own bytes, not a whole stride.
    if (height > 0 && (outSize < rowBytes || (stride > 0 && (outSize - rowBytes) / stride < height - 1)))
        return KEVO_ERROR_BUFFER_TOO_SMALL;
    if (out == nullptr && rowBytes * height > 0) return KEVO_ERROR_INVALID_ARGUMENT;
    // Without a buffer (an image of no pixels) every row is the empty one at a byte of ours.
    uint8_t noPixels = 0;
    RowTarget target;
    target.width = described.width;
    target.rowBytes = rowBytes;
    target.out = out != nullptr ? out : &noPixels;
    target.stride = out != nullptr ? stride : 0;
    const int32_t status = load(call, described.height, kevo_host::READ_BUFFER_SIZE, target, described);
    if (clearRest && rowBytes > 0)
        for (size_t y = static_cast<size_t>(target.rowsDone); y < height; ++y) std::memset(out + y * stride, 0, rowBytes);
    if (rowsDecoded != nullptr) *rowsDecoded = target.rowsDone;
    return status;
}

// Decodes into a block of the call's, handed to the caller on success. A failure gives it up
// as it is, so that a few bytes that claim a large page never fill one.
int32_t decodeToBlock(CallRecord& call, uint8_t** out, size_t* outSize, KevoInfo* info) {
    return describedDecode(call, info, [&](KevoInfo& described) {
        const size_t rowBytes = rowBytesFor(described.width);
        const size_t size = rowBytes * static_cast<size_t>(described.height);
        auto* block = static_cast<uint8_t*>(call.allocate(size));
        if (block == nullptr) return static_cast<int32_t>(STATUS_NO_MEMORY);
        const int32_t status = decodeInto(call, block, size, rowBytes, described, nullptr, false);
        if (status != KEVO_OK) {
            call.release(block);
            return status;
        }
        *out = block;
        *outSize = size;
        return status;
    });
}

// Decodes row by row into one row of the call's, handed to `sink`.
int32_t decodeToSink(CallRecord& call, KevoRowSink sink, void* user, KevoInfo* info, int32_t* rowsDecoded) {
    return describedDecode(call, info, [&](KevoInfo& described) {
        RowTarget target;
        target.width = described.width;
        target.rowBytes = rowBytesFor(described.width);
        target.sink = sink;
        target.user = user;
        target.row = static_cast<uint8_t*>(call.allocate(target.rowBytes));
        if (target.row == nullptr) return static_cast<int32_t>(STATUS_NO_MEMORY);
        const int32_t status = load(call, described.height, kevo_host::READ_BUFFER_SIZE, target, described);
        call.release(target.row);
        if (rowsDecoded != nullptr) *rowsDecoded = target.rowsDone;
        return status;
    });
}

// Decodes one byte a pixel into the caller's rows, which must be the image's size; the rows
// that no putRow reached become colour 0.
int32_t decodePixels(CallRecord& call, uint8_t* const* rows, int32_t width, int32_t height, const uint8_t values[2],
                     KevoInfo* info, int32_t* rowsDecoded) {
    return describedDecode(call, info, [&](KevoInfo& described) {
        if (described.width != width || described.height != height) return static_cast<int32_t>(KEVO_ERROR_INVALID_ARGUMENT);
        RowTarget target;
        target.width = width;
        target.pixelRows = rows;
        target.values[0] = values[0];
        target.values[1] = values[1];
        const int32_t status = load(call, height, kevo_host::READ_BUFFER_SIZE, target, described);
        for (int32_t y = target.rowsDone; y < height; ++y) std::memset(rows[y], values[0], static_cast<size_t>(width));
        if (rowsDecoded != nullptr) *rowsDecoded = target.rowsDone;
        return status;
    });
}

// The Group 4 code of a load, gathered in a block of the call's that doubles as it fills.
struct CodeBlock {
    CallRecord* call = nullptr;
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

int32_t KEVO_CALL putCode(uintptr_t userData, const uint8_t* code, uint32_t count) {
    auto* block = reinterpret_cast<CodeBlock*>(userData);
    if (count > block->capacity - block->size) {
        size_t capacity = block->capacity < 4096 ? 4096 : block->capacity;
        while (capacity - block->size < count) capacity *= 2;
        auto* grown = static_cast<uint8_t*>(block->call->allocate(capacity));
        if (grown == nullptr) return STATUS_NO_MEMORY;
        if (block->size > 0) std::memcpy(grown, block->data, block->size);
        block->call->release(block->data);
        block->data = grown;
        block->capacity = capacity;
    }
    std::memcpy(block->data + block->size, code, count);
    block->size += count;
    return STATUS_OK;
}

// The image's Group 4 code into a block handed to the caller on success; the palette from a
// load of no rows first, so that the caller knows which colour the code's 1-bits are.
int32_t transcodeToBlock(CallRecord& call, uint8_t** out, size_t* outSize, KevoInfo* info) {
    return describedDecode(call, info, [&](KevoInfo& described) {
        RowTarget target;
        target.width = described.width;
        int32_t status = load(call, 0, PROBE_READ_BUFFER_SIZE, target, described);
        if (status != KEVO_OK) return status;
        CodeBlock block;
        block.call = &call;
        status = kevo_host::loadG4(call.name, described.width, described.height, putCode, &block);
        if (status != KEVO_OK) {
            call.release(block.data);
            return status;
        }
        *out = block.data;
        *outSize = block.size;
        return status;
    });
}

} // namespace
} // namespace kevo_api

using namespace kevo_api;

extern "C" KEVO_API int kevoProbe(const uint8_t* data, size_t size, KevoInfo* info) {
    if (info != nullptr) *info = KevoInfo{};
    if (info == nullptr || (data == nullptr && size > 0)) return KEVO_ERROR_INVALID_ARGUMENT;
    CallRecord call;
    call.stream = bytesStream(data, size);
    CallScope scope(call);
    return probe(call, info);
}

extern "C" KEVO_API int kevoDecodeInto(const uint8_t* data, size_t size, uint8_t* out, size_t outSize, size_t stride,
                                       KevoInfo* info, int32_t* rowsDecoded) {
    if (info != nullptr) *info = KevoInfo{};
    if (rowsDecoded != nullptr) *rowsDecoded = 0;
    if (data == nullptr && size > 0) return KEVO_ERROR_INVALID_ARGUMENT;
    CallRecord call;
    call.stream = bytesStream(data, size);
    CallScope scope(call);
    return describedDecode(call, info, [&](KevoInfo& described) {
        return decodeInto(call, out, outSize, stride, described, rowsDecoded);
    });
}

namespace {
// A call from bytes to a block of its own (decoded rows, Group 4 code): the outputs cleared and
// the arguments checked first.
template <typename Produce>
int blockFromBytes(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize, KevoInfo* info,
                   Produce produce) {
    if (info != nullptr) *info = KevoInfo{};
    if (out != nullptr) *out = nullptr;
    if (outSize != nullptr) *outSize = 0;
    if (out == nullptr || outSize == nullptr || (data == nullptr && size > 0)) return KEVO_ERROR_INVALID_ARGUMENT;
    CallRecord call;
    call.stream = bytesStream(data, size);
    CallScope scope(call);
    return produce(call, out, outSize, info);
}
} // namespace

extern "C" KEVO_API int kevoDecode(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize, KevoInfo* info) {
    return blockFromBytes(data, size, out, outSize, info, decodeToBlock);
}

extern "C" KEVO_API int kevoDecodeRows(const uint8_t* data, size_t size, KevoRowSink sink, void* user,
                                       KevoInfo* info, int32_t* rowsDecoded) {
    if (info != nullptr) *info = KevoInfo{};
    if (rowsDecoded != nullptr) *rowsDecoded = 0;
    if (sink == nullptr || (data == nullptr && size > 0)) return KEVO_ERROR_INVALID_ARGUMENT;
    CallRecord call;
    call.stream = bytesStream(data, size);
    CallScope scope(call);
    return decodeToSink(call, sink, user, info, rowsDecoded);
}

extern "C" KEVO_API int kevoDecodePixels(const uint8_t* data, size_t size, uint8_t* const* rows, int32_t width,
                                         int32_t height, uint8_t colour0, uint8_t colour1, KevoInfo* info,
                                         int32_t* rowsDecoded) {
    if (info != nullptr) *info = KevoInfo{};
    if (rowsDecoded != nullptr) *rowsDecoded = 0;
    if ((data == nullptr && size > 0) || width < 0 || height < 0 || (rows == nullptr && height > 0))
        return KEVO_ERROR_INVALID_ARGUMENT;
    for (int32_t y = 0; y < height; ++y)
        if (rows[y] == nullptr && width > 0) return KEVO_ERROR_INVALID_ARGUMENT;
    CallRecord call;
    call.stream = bytesStream(data, size);
    CallScope scope(call);
    const uint8_t values[2] = {colour0, colour1};
    return decodePixels(call, rows, width, height, values, info, rowsDecoded);
}

extern "C" KEVO_API int kevoProbeFile(const char* path, KevoInfo* info) {
    if (info != nullptr) *info = KevoInfo{};
    if (path == nullptr || info == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    CallRecord call;
    call.stream = fileStream(path);
    CallScope scope(call);
    return probe(call, info);
}

extern "C" KEVO_API int kevoDecodeFile(const char* path, uint8_t** out, size_t* outSize, KevoInfo* info) {
    if (info != nullptr) *info = KevoInfo{};
    if (out != nullptr) *out = nullptr;
    if (outSize != nullptr) *outSize = 0;
    if (path == nullptr || out == nullptr || outSize == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    CallRecord call;
    call.stream = fileStream(path);
    CallScope scope(call);
    return decodeToBlock(call, out, outSize, info);
}

extern "C" KEVO_API int kevoTranscodeToG4(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize,
                                          KevoInfo* info) {
    return blockFromBytes(data, size, out, outSize, info, transcodeToBlock);
}
