// The record of one API call: the one stream it reads or writes, the palette the module hands
// over, the options in force and the allocations it makes. The API's kernel (call_kernel.cpp)
// finds it through a thread-local pointer that CallScope sets for exactly the duration of the
// call, so calls on different threads never share anything and a callback may itself call the
// API.
#pragma once

#include <kevo/kernel_extras.h>
#include <kevo/kevo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kevo_api {

enum class StreamKind : uint8_t {
    Bytes,  // reads the caller's bytes
    Buffer, // writes into a block the call allocates and grows
    Writer, // writes through the caller's callback
    File,   // reads or writes a file by path
};

struct Stream {
    StreamKind kind = StreamKind::Bytes;
    const uint8_t* data = nullptr; // Bytes
    uint8_t* buffer = nullptr;     // Buffer: its block, `capacity` bytes
    size_t capacity = 0;
    KevoWriter writer = nullptr;   // Writer
    void* writerUser = nullptr;
    const char* path = nullptr;    // File
    bool forWriting = false;       // File: opened for writing
    bool exclusive = false;        // File: created anew, never opened if it exists
    uint32_t createMode = 0666;    // File: the permissions an exclusive open creates it with
    bool created = false;          // File: this call created (or truncated) it
    FILE* file = nullptr;
    size_t length = 0;   // bytes in the stream
    size_t position = 0; // where the next read or write goes
    bool open = false;
    int32_t failure = 0; // why a write failed, when it was not the medium (no memory, a callback)
};

inline constexpr int32_t STREAM_HANDLE = 3;

struct CallRecord {
    Stream stream;
    char name[40] = {};  // the stream's name for the module: unique to this call
    HostPalette palette{};
    bool havePalette = false;
    const KevoOptions* options = nullptr; // from kevoWithOptions, or null

    CallRecord();
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;
    ~CallRecord(); // closes the stream if a failure left it open

    // Blocks from the caller's allocator, or malloc; allocate(0) gives a block all the same.
    void* allocate(size_t size);
    void release(void* block);
};
// The name the sticky-folder staging of kevoEncodeFile (staged_file.cpp) knows it by.
using Job = CallRecord;

// The call running on this thread, or null outside a call.
CallRecord* currentCall();

// Makes `call` the current one for its lifetime; the previous one comes back after it, so a
// call made from inside a callback has a record of its own.
class CallScope {
public:
    explicit CallScope(CallRecord& call);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CallRecord* previous_;
};

} // namespace kevo_api
