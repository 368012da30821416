// The per-call record, its scope on the calling thread, its allocations, and the options that
// kevoWithOptions puts in force for the calls made inside it.
#include "call_record.h"

#include <cstdlib>

namespace kevo_api {
namespace {

// Keeps two per-thread pointers, the current call and the options in force, each saved and
// restored in nested fashion. A CallRecord takes the options when it is built and uses them for
// its allocations, while CallScope makes it visible to the kernel.
thread_local CallRecord* current = nullptr;
thread_local const KevoOptions* inForce = nullptr;

bool customAllocator(const KevoOptions* options) {
    return options != nullptr && options->allocate != nullptr && options->release != nullptr;
}

} // namespace

CallRecord::CallRecord() : options(inForce) {
    std::snprintf(name, sizeof name, "kevo-job:%p", static_cast<void*>(this));
}

CallRecord::~CallRecord() {
    if (stream.file != nullptr) std::fclose(stream.file);
}

void* CallRecord::allocate(size_t size) {
    // malloc(0) may return null, which callers would take for lack of memory; an image of width 0
    // asks for a row of 0 bytes.
    if (size == 0) size = 1;
    if (customAllocator(options)) return options->allocate(options->allocatorUser, size);
    return std::malloc(size);
}

void CallRecord::release(void* block) {
    if (block == nullptr) return;
    if (customAllocator(options)) {
        options->release(options->allocatorUser, block);
    } else {
        std::free(block);
    }
}

CallRecord* currentCall() { return current; }

CallScope::CallScope(CallRecord& call) : previous_(current) { current = &call; }
CallScope::~CallScope() { current = previous_; }

} // namespace kevo_api

extern "C" KEVO_API int kevoWithOptions(const KevoOptions* options, KevoBody body, void* user) {
    if (options == nullptr || body == nullptr) return KEVO_ERROR_INVALID_ARGUMENT;
    // Rejects one function without the other, since a block must be released by the counterpart of
    // what allocated it.
    if ((options->allocate == nullptr) != (options->release == nullptr)) return KEVO_ERROR_INVALID_ARGUMENT;
    const KevoOptions* const previous = kevo_api::inForce;
    // Only the pointer is kept, so the options must outlive body.
    kevo_api::inForce = options;
    const int result = body(user);
    kevo_api::inForce = previous;
    return result;
}

extern "C" KEVO_API void kevoFree(void* buffer) {
    if (buffer == nullptr) return;
    // Uses the options in force now, not those of the allocating call, so a buffer must be freed
    // under the same allocator that produced it.
    const KevoOptions* options = kevo_api::inForce;
    if (kevo_api::customAllocator(options)) {
        options->release(options->allocatorUser, buffer);
    } else {
        std::free(buffer);
    }
}
