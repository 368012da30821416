// The record of one API call: the one stream it reads or writes, the palette the module hands
// over, and the allocations it makes. The host kernel operations (host_kernel.cpp) find it
// through a thread-local pointer that JobScope sets for exactly the duration of the call, so
// calls on different threads never share anything and a callback may itself call the API.
#pragma once

#include <kevo/host_kernel.h>
#include <kevo/kevo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kevo_api {

// Counts (and fails on request) the allocations of the calls a thread makes while it is
// watched: the tests' way to make every allocation fail in turn. Not for production use.
struct AllocationWatch {
    int64_t failAt = 0; // the allocation, counted from 1, that gives null (0: none)
    int64_t made = 0;   // allocations asked for, failed ones included
    int64_t live = 0;   // blocks given out and not yet released (kevoFree included)
};
// Watches the calls this thread makes from now on (null: stop watching).
void watchAllocations(AllocationWatch* watch);
AllocationWatch* watchedAllocations();

enum class StreamKind : uint8_t {
    Bytes,  // reads the caller's bytes
    Buffer, // writes into a block the job allocates and grows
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

struct Job {
    Stream stream;
    char name[40] = {};  // the stream's name for the module: unique to this job
    HostPalette palette{};
    bool havePalette = false;
    AllocationWatch* watch = nullptr;

    Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job(); // closes the stream if a failure left it open

    void* allocate(size_t size);
    void release(void* block);
};

// The job of the call running on this thread, or null outside a call.
Job* currentJob();

// Makes `job` the current one for its lifetime; the previous one comes back after it, so a
// call made from inside a callback has a job of its own.
class JobScope {
public:
    explicit JobScope(Job& job);
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

private:
    Job* previous_;
};

// A packed row's bytes for `width` pixels.
constexpr size_t rowBytesFor(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }

} // namespace kevo_api
