// The API's own host kernel: the eight operations the module calls, served from the record of
// the call running on this thread. The only name that opens is the call's own, and the only
// handle is that stream's; memory comes from the call, and the palette is kept in it.
#include <kevo/host_kernel.h>
#include <kevo/status.h>

#include <algorithm>
#include <cstring>

#include "call_record.h"
#include "platform_files.h"

namespace kevo_api {
namespace {

// Serves file, memory and palette requests for whichever call is current on the thread; outside a
// call a request fails or does nothing. hostOpen matches the name and marks the record's single
// stream open; read, write, seek and close then go through openStream, which refuses them again
// once hostClose has cleared that mark. What happens next depends on the stream's kind. A write
// that fails for want of memory or in the callback leaves its reason in stream.failure, which save
// in encode.cpp reports in place of the general write error.
Stream* openStream(int32_t handle) {
    CallRecord* call = currentCall();
    if (call == nullptr || handle != STREAM_HANDLE || !call->stream.open) return nullptr;
    return &call->stream;
}

bool wantsWriting(int32_t flags) { return (flags & (HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE)) != 0; }

// A new file of `mode` (less the umask; on Windows, of the folder's default security), never
// one that exists: the staging of kevoEncodeFile asks for one.
FILE* createFile(const char* path, uint32_t mode) {
#ifdef KEVO_API_POSIX_FILES
    // O_EXCL makes the existence check and the creation one step, so a file that appears in
    // between is refused, not overwritten.
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    if (descriptor < 0) return nullptr;
    FILE* file = ::fdopen(descriptor, "wb");
    // Until fdopen succeeds nothing else owns the descriptor, so it is closed here; afterwards
    // fclose closes both.
    if (file == nullptr) ::close(descriptor);
    return file;
#elif defined(KEVO_API_WIN32_FILES)
    (void)mode;
    // Shared with nobody while it is written.
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(descriptor, "wb");
    // The descriptor has owned the handle since _open_osfhandle, so _close ends both and
    // CloseHandle must not follow.
    if (file == nullptr) _close(descriptor);
    return file;
#else
    (void)path;
    (void)mode;
    return nullptr;
#endif
}

// Before a staged file is closed and moved into place on Windows its bytes reach the disk, so
// that the name never holds a file the system has not written. (POSIX leaves it to the system.)
bool settle(Stream& stream) {
#ifdef KEVO_API_WIN32_FILES
    if (!stream.exclusive) return true;
    // The order matters: fflush hands the C library's buffered bytes to the system, and
    // FlushFileBuffers can only push out what the system already holds.
    return std::fflush(stream.file) == 0 &&
           FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream.file)))) != 0;
#else
    (void)stream;
    return true;
#endif
}

bool openFile(Stream& stream, int32_t flags) {
    const bool writing = wantsWriting(flags);
    stream.file = !writing           ? std::fopen(stream.path, "rb")
                  : stream.exclusive ? createFile(stream.path, stream.createMode)
                                     : std::fopen(stream.path, "wb");
    if (stream.file == nullptr) return false;
    stream.forWriting = writing;
    // Set only after the open succeeded, so an exclusive open refused because the file exists does
    // not mark that file as this call's.
    stream.created = writing;
    return true;
}

// Room for `end` bytes in a Buffer stream: the block at least doubles, so a file is copied a
// bounded number of times however small the writes.
bool reserve(CallRecord& call, Stream& stream, size_t end) {
    if (end <= stream.capacity) return true;
    // With a capacity of 4096 and an end of 5000 this gives 8192; the first small write gives
    // 4096, and a write larger than double the block gets exactly its end.
    const size_t capacity = std::max({end, stream.capacity * 2, size_t{4096}});
    auto* grown = static_cast<uint8_t*>(call.allocate(capacity));
    // The old block is released only after the copy, so a failed allocation leaves the stream's
    // bytes and capacity as they were.
    if (grown == nullptr) return false;
    if (stream.length > 0) std::memcpy(grown, stream.buffer, stream.length);
    call.release(stream.buffer);
    stream.buffer = grown;
    stream.capacity = capacity;
    return true;
}

int32_t readFile(Stream& stream, void* buffer, int32_t count) {
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(count), stream.file);
    // A short count alone is the normal end of the file and is returned as it is; only a stream
    // error turns it into -1.
    if (got < static_cast<size_t>(count) && std::ferror(stream.file)) return -1;
    return static_cast<int32_t>(got);
}

int32_t writeBuffer(CallRecord& call, Stream& stream, const void* buffer, int32_t count) {
    const size_t end = stream.position + static_cast<size_t>(count);
    if (!reserve(call, stream, end)) {
        stream.failure = STATUS_NO_MEMORY;
        return 0;
    }
    std::memcpy(stream.buffer + stream.position, buffer, static_cast<size_t>(count));
    stream.position = end;
    // A write after a seek backwards, such as one that patches a header, overwrites bytes in place
    // and must not shorten the stream.
    stream.length = std::max(stream.length, end);
    return count;
}

int32_t writeThrough(Stream& stream, const void* buffer, int32_t count) {
    // The module writes front to back; anything else cannot go through a callback.
    if (stream.position != stream.length) return -1;
    if (stream.writer(stream.writerUser, static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)) != 0) {
        stream.failure = KEVO_ERROR_CALLBACK;
        return 0;
    }
    // Nothing sent is kept: length only counts the bytes the callback has accepted, and it moves
    // together with position so that the next write passes the check above.
    stream.position += static_cast<size_t>(count);
    stream.length = stream.position;
    return count;
}

} // namespace
} // namespace kevo_api

using kevo_api::CallRecord;
using kevo_api::Stream;
using kevo_api::StreamKind;

extern "C" int32_t KEVO_CALL hostOpen(const char* name, int32_t flags, int32_t) {
    CallRecord* call = kevo_api::currentCall();
    // The name is built from the record's address, so a nested call's module cannot open the outer
    // call's stream by it.
    if (call == nullptr || name == nullptr || std::strcmp(name, call->name) != 0) return -1;
    Stream& stream = call->stream;
    if (stream.open) return -1;
    switch (stream.kind) {
    case StreamKind::Bytes:
        if (kevo_api::wantsWriting(flags)) return -1;
        break;
    case StreamKind::Buffer:
    case StreamKind::Writer:
        if (!kevo_api::wantsWriting(flags)) return -1;
        if (flags & HOST_OPEN_TRUNCATE) {
            if (stream.kind == StreamKind::Writer && stream.length != 0) return -1; // already sent
            stream.length = 0;
        }
        break;
    case StreamKind::File:
        if (!kevo_api::openFile(stream, flags)) return -1;
        break;
    }
    // Reopening without truncation keeps length, so a Writer stream that has already sent bytes
    // must be sought to its end before it takes more.
    stream.position = 0;
    stream.open = true;
    return kevo_api::STREAM_HANDLE;
}

extern "C" int32_t KEVO_CALL hostClose(int32_t handle) {
    Stream* stream = kevo_api::openStream(handle);
    if (stream == nullptr) return -1;
    int32_t result = 0;
    if (stream->file != nullptr) {
        const bool settled = !stream->forWriting || kevo_api::settle(*stream);
        // fclose comes first in the condition so that it runs even when settling failed; otherwise
        // the file would stay open while its pointer is dropped.
        result = std::fclose(stream->file) == 0 && settled ? 0 : -1;
        stream->file = nullptr;
        // A close can be the first to report a failed write. Recording it lets save turn an
        // apparent success into this error.
        if (result != 0 && stream->forWriting) stream->failure = STATUS_FILE_WRITE;
    }
    stream->open = false;
    return result;
}

extern "C" int32_t KEVO_CALL hostRead(int32_t handle, void* buffer, int32_t count) {
    Stream* stream = kevo_api::openStream(handle);
    if (stream == nullptr || count < 0) return -1;
    switch (stream->kind) {
    case StreamKind::Bytes: {
        // A seek may leave position past length. Without this test the unsigned subtraction below
        // would wrap to a huge count.
        if (stream->position >= stream->length) return 0;
        const size_t take = std::min(stream->length - stream->position, static_cast<size_t>(count));
        std::memcpy(buffer, stream->data + stream->position, take);
        stream->position += take;
        return static_cast<int32_t>(take);
    }
    case StreamKind::File:
        return stream->forWriting ? -1 : kevo_api::readFile(*stream, buffer, count);
    case StreamKind::Buffer:
    case StreamKind::Writer:
        return -1;
    }
    return -1;
}

extern "C" int32_t KEVO_CALL hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    Stream* stream = kevo_api::openStream(handle);
    if (stream == nullptr) return -1;
    if (stream->kind == StreamKind::File) {
        const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
        if (std::fseek(stream->file, offset, whence) != 0) return -1;
        const long at = std::ftell(stream->file);
        // Positions are returned as int32_t, so one beyond INT32_MAX is reported as a failure,
        // though the file has already moved.
        return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
    }
    const int64_t base = origin == 1   ? static_cast<int64_t>(stream->position)
                         : origin == 2 ? static_cast<int64_t>(stream->length)
                                       : 0;
    // Computed in 64 bits so that the sum cannot overflow before the range check. With length 100,
    // origin 2 and offset -18 the result is 82.
    const int64_t at = base + offset;
    if (at < 0 || at > INT32_MAX) return -1;
    // Bytes already sent cannot be revisited, so the only position a Writer accepts is its current
    // end; this still lets the module ask for the length.
    if (stream->kind == StreamKind::Writer && static_cast<size_t>(at) != stream->length) return -1;
    stream->position = static_cast<size_t>(at);
    return static_cast<int32_t>(at);
}

extern "C" int32_t KEVO_CALL hostWrite(int32_t handle, const void* buffer, int32_t count) {
    Stream* stream = kevo_api::openStream(handle);
    if (stream == nullptr || count < 0) return -1;
    // Returns early so that the caller's writer is never invoked with an empty chunk.
    if (count == 0) return 0;
    switch (stream->kind) {
    case StreamKind::Buffer:
        return kevo_api::writeBuffer(*kevo_api::currentCall(), *stream, buffer, count);
    case StreamKind::Writer:
        return kevo_api::writeThrough(*stream, buffer, count);
    case StreamKind::File:
        if (!stream->forWriting) return -1;
        return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), stream->file));
    case StreamKind::Bytes:
        return -1;
    }
    return -1;
}

extern "C" void* KEVO_CALL hostAllocate(uint32_t size) {
    CallRecord* call = kevo_api::currentCall();
    return call != nullptr ? call->allocate(size) : nullptr;
}

extern "C" void KEVO_CALL hostFree(void* block) {
    if (CallRecord* call = kevo_api::currentCall()) call->release(block);
}

extern "C" uintptr_t KEVO_CALL hostCreatePalette(const uint8_t* entries, uintptr_t paletteParam) {
    CallRecord* call = kevo_api::currentCall();
    if (call == nullptr) return 0;
    // Copied because the decode reads the colours from the record after the module has returned.
    std::memcpy(call->palette.entries, entries, sizeof call->palette.entries);
    call->palette.paletteParam = paletteParam;
    call->havePalette = true;
    // The result is the address of a member of the record, so it is valid only while the call
    // lasts and is not a block to pass to hostFree.
    return reinterpret_cast<uintptr_t>(&call->palette);
}
