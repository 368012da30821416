// Probe and decode: fltInfo describes the stream, fltLoad (with the probed geometry) hands
// every row over as a RunList, and putRow turns it into packed bits in the caller's buffer, a
// buffer of our own, or a row for the caller's sink.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>
#include <kevo/kevo.h>

#include <cstring>

#include "job.h"
#include "paint_runs.h"

namespace kevo_api {
namespace {

inline constexpr uint32_t READ_BUFFER_SIZE = 64 * 1024;
inline constexpr uint32_t PROBE_READ_BUFFER_SIZE = 64; // a probe reads the header and 17 bits
inline constexpr int32_t PROBE_BYTES = 18;              // what fltInfo needs of a header
inline constexpr uint8_t MAGIC[4] = {'Q', 'B', 'V', 'X'};

// Where the rows of a load go: into `out`, `stride` bytes apart, or one at a time to `sink`
// through `row`.
struct RowTarget {
    int32_t width = 0;
    size_t rowBytes = 0;
    uint8_t* out = nullptr;
    size_t stride = 0;
    KevoRowSink sink = nullptr;
    void* user = nullptr;
    uint8_t* row = nullptr;
    int32_t rowsDone = 0;
};

int32_t KEVO_CALL putRow(uintptr_t userData, FltBitmap*, const void* runList, uint32_t, int32_t row, int32_t,
                         uintptr_t) {
    auto* target = reinterpret_cast<RowTarget*>(userData);
    if (row != target->rowsDone) return STATUS_BAD_STREAM;
    uint8_t* packed = target->sink != nullptr ? target->row : target->out + static_cast<size_t>(row) * target->stride;
    // Cleared here rather than all at once beforehand, so that the buffer is written once.
    std::memset(packed, 0, target->sink != nullptr ? target->rowBytes : target->stride);
    if (!paintRuns(runList, static_cast<uint32_t>(target->width), packed)) {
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

// Why fltInfo did not recognise the open stream: it cannot be read (a folder, say), a header
// cut short, one it cannot describe, or bytes of another kind.
int32_t unrecognised(int32_t handle) {
    uint8_t bytes[PROBE_BYTES];
    hostSeek(handle, 0, 0);
    const int32_t got = hostRead(handle, bytes, PROBE_BYTES);
    if (got < 0) return STATUS_FILE_READ;
    if (got < static_cast<int32_t>(sizeof MAGIC) || std::memcmp(bytes, MAGIC, sizeof MAGIC) != 0)
        return KEVO_ERROR_NOT_KEVO;
    if (got < PROBE_BYTES) return STATUS_FILE_READ;
    return KEVO_ERROR_UNSUPPORTED;
}

// fltInfo on the job's stream. `described` gets the header's fields when it is recognised.
int32_t describe(Job& job, KevoInfo& described) {
    FltFileInfo header{};
    const int32_t handle = hostOpen(job.name, HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    if (handle < 0) return STATUS_FILE_OPEN;
    FltInfoRequest request{};
    request.file = handle;
    request.info = &header;
    const bool recognised = fltInfo(&request) == 1;
    const int32_t status = recognised ? KEVO_OK : unrecognised(handle);
    hostClose(handle);
    if (!recognised) return status;
    described.width = header.width;
    described.height = header.height;
    described.xResolution = header.xResolution;
    described.yResolution = header.yResolution;
    described.orientation = header.orientation;
    if (header.bitsPerPixel != 1 || header.width > MAX_WIDTH) return KEVO_ERROR_UNSUPPORTED;
    return KEVO_OK;
}

// fltLoad of `height` rows into `target`; the palette the module stored goes into `described`.
int32_t load(Job& job, int32_t height, uint32_t readBufferSize, RowTarget& target, KevoInfo& described) {
    FltBitmap bitmap{};
    bitmap.width = target.width;
    bitmap.height = height;
    FltLoadRequest request{};
    request.fileName = job.name;
    request.bitmap = &bitmap;
    request.putRow = putRow;
    request.readBufferSize = readBufferSize;
    request.userData = reinterpret_cast<uintptr_t>(&target);
    const int32_t status = fltLoad(&request);
    if (job.havePalette) {
        std::memcpy(described.palette[0], job.palette.entries, 3);
        std::memcpy(described.palette[1], job.palette.entries + 4, 3);
    }
    return status;
}

// What every decode form does around its own part: fltInfo first, then `decode` (given the
// header's fields, to which it adds the palette) if the stream can be decoded; *info gets the
// fields in either case.
template <typename Decode>
int32_t describedDecode(Job& job, KevoInfo* info, Decode&& decode) {
    KevoInfo described{};
    int32_t status = describe(job, described);
    if (status == KEVO_OK) status = decode(described);
    if (info != nullptr) *info = described;
    return status;
}

// The probe's palette comes from a load of no rows.
int32_t probe(Job& job, KevoInfo* info) {
    return describedDecode(job, info, [&job](KevoInfo& described) {
        RowTarget target;
        target.width = described.width;
        return load(job, 0, PROBE_READ_BUFFER_SIZE, target, described);
    });
}

// Decodes into `out` after checking that it holds the image. `clearRest`: the rows that no
// putRow reached are made colour 0 (not needed of a block that a failure discards).
int32_t decodeInto(Job& job, uint8_t* out, size_t outSize, size_t stride, KevoInfo& described,
                   int32_t* rowsDecoded, bool clearRest = true) {
    const size_t rowBytes = rowBytesFor(described.width);
    const auto height = static_cast<size_t>(described.height);
    if (stride < rowBytes) return KEVO_ERROR_INVALID_ARGUMENT;
    if (height > 0 && stride > 0 && outSize / stride < height) return KEVO_ERROR_BUFFER_TOO_SMALL;
    if (out == nullptr && stride * height > 0) return KEVO_ERROR_INVALID_ARGUMENT;
    // Without a buffer (an image of no pixels) every row is the empty one at a byte of ours.
    uint8_t noPixels = 0;
    RowTarget target;
    target.width = described.width;
    target.rowBytes = rowBytes;
    target.out = out != nullptr ? out : &noPixels;
    target.stride = stride;
    const int32_t status = load(job, described.height, READ_BUFFER_SIZE, target, described);
    const size_t done = static_cast<size_t>(target.rowsDone) * stride;
    if (clearRest && stride * height > done) std::memset(out + done, 0, stride * height - done);
    if (rowsDecoded != nullptr) *rowsDecoded = target.rowsDone;
    return status;
}

// Decodes into a block of the job's, handed to the caller on success. A failure gives it up
// as it is, so that a few bytes that claim a large page never fill one.
int32_t decodeToBlock(Job& job, uint8_t** out, size_t* outSize, KevoInfo* info) {
    return describedDecode(job, info, [&](KevoInfo& described) {
        const size_t rowBytes = rowBytesFor(described.width);
        const size_t size = rowBytes * static_cast<size_t>(described.height);
        auto* block = static_cast<uint8_t*>(job.allocate(size));
        if (block == nullptr) return static_cast<int32_t>(STATUS_NO_MEMORY);
        const int32_t status = decodeInto(job, block, size, rowBytes, described, nullptr, false);
        if (status != KEVO_OK) {
            job.release(block);
            return status;
        }
        *out = block;
        *outSize = size;
        return status;
    });
}

// Decodes row by row into one row of the job's, handed to `sink`.
int32_t decodeToSink(Job& job, KevoRowSink sink, void* user, KevoInfo* info, int32_t* rowsDecoded) {
    return describedDecode(job, info, [&](KevoInfo& described) {
        RowTarget target;
        target.width = described.width;
        target.rowBytes = rowBytesFor(described.width);
        target.sink = sink;
        target.user = user;
        target.row = static_cast<uint8_t*>(job.allocate(target.rowBytes));
        if (target.row == nullptr) return static_cast<int32_t>(STATUS_NO_MEMORY);
        const int32_t status = load(job, described.height, READ_BUFFER_SIZE, target, described);
        job.release(target.row);
        if (rowsDecoded != nullptr) *rowsDecoded = target.rowsDone;
        return status;
    });
}

} // namespace
} // namespace kevo_api

using namespace kevo_api;

extern "C" KEVO_API int kevoProbe(const uint8_t* data, size_t size, KevoInfo* info) {
    if (info != nullptr) *info = KevoInfo{};
    if (info == nullptr || (data == nullptr && size > 0)) return KEVO_ERROR_INVALID_ARGUMENT;
    Job job;
    job.stream = bytesStream(data, size);
    JobScope scope(job);
    return probe(job, info);
}

extern "C" KEVO_API int kevoDecodeInto(const uint8_t* data, size_t size, uint8_t* out, size_t outSize, size_t stride,
                                       KevoInfo* info, int32_t* rowsDecoded) {
    if (info != nullptr) *info = KevoInfo{};
    if (rowsDecoded != nullptr) *rowsDecoded = 0;
    if (data == nullptr && size > 0) return KEVO_ERROR_INVALID_ARGUMENT;
    Job job;
    job.stream = bytesStream(data, size);
    JobScope scope(job);
    return describedDecode(job, info, [&](KevoInfo& described) {
        return decodeInto(job, out, outSize, stride, described, rowsDecoded);
    });
}

extern "C" KEVO_API int kevoDecode(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize, KevoInfo* info) {
    if (info != nullptr) *info = KevoInfo{};
    if (out != nullptr) *out = nullptr;
    if (outSize != nullptr) *outSize = 0;
    if (out == nullptr || outSize == nullptr || (data == nullptr && size > 0)) return KEVO_ERROR_INVALID_ARGUMENT;
    Job job;
    job.stream = bytesStream(data, size);
    JobScope scope(job);
    return decodeToBlock(job, out, outSize, info);
}

extern "C" KEVO_API int kevoDecodeRows(const uint8_t* data, size_t size, KevoRowSink sink, void* user,
                                       KevoInfo* info, int32_t* rowsDecoded) {
    if (info != nullptr) *info = KevoInfo{};
    if (rowsDecoded != nullptr) *rowsDecoded = 0;
    if (sink == nullptr || (data == nullptr && size > 0)) return KEVO_ERROR_INVALID_ARGUMENT;
    Job job;
    job.stream = bytesStream(data, size);
    JobScope scope(job);
    return decodeToSink(job, sink, user, info, rowsDecoded);
}

extern "C" KEVO_API int kevoProbeFile(const char* path, KevoInfo* info) {
    if (info != nullptr) *info = KevoInfo{};
    if (path == nullptr || info == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    Job job;
    job.stream = fileStream(path);
    JobScope scope(job);
    return probe(job, info);
}

extern "C" KEVO_API int kevoDecodeFile(const char* path, uint8_t** out, size_t* outSize, KevoInfo* info) {
    if (info != nullptr) *info = KevoInfo{};
    if (out != nullptr) *out = nullptr;
    if (outSize != nullptr) *outSize = 0;
    if (path == nullptr || out == nullptr || outSize == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    Job job;
    job.stream = fileStream(path);
    JobScope scope(job);
    return decodeToBlock(job, out, outSize, info);
}
