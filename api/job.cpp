// The per-call job record, its scope on the calling thread and its allocations.
#include "job.h"

#include <cstdlib>

namespace kevo_api {
namespace {

thread_local Job* current = nullptr;
thread_local AllocationWatch* watching = nullptr;

} // namespace

void watchAllocations(AllocationWatch* watch) { watching = watch; }
AllocationWatch* watchedAllocations() { return watching; }

// The watch is taken once here, so this job's allocate and release count on one record even if the
// thread changes its watch midway.
Job::Job() : watch(watching) {
    std::snprintf(name, sizeof name, "kevo-job:%p", static_cast<void*>(this));
}

Job::~Job() {
    if (stream.file != nullptr) std::fclose(stream.file);
}

void* Job::allocate(size_t size) {
    // `made` is at least 1 when compared, so a failAt of 0 never matches; with failAt 2 the second
    // request gives null and leaves `live` alone.
    if (watch != nullptr && ++watch->made == watch->failAt) return nullptr;
    // A request for zero bytes still gets a block, so null means failure.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr && watch != nullptr) ++watch->live;
    return block;
}

void Job::release(void* block) {
    if (block == nullptr) return;
    if (watch != nullptr) --watch->live;
    std::free(block);
}

Job* currentJob() { return current; }

JobScope::JobScope(Job& job) : previous_(current) { current = &job; }
JobScope::~JobScope() { current = previous_; }

} // namespace kevo_api

extern "C" KEVO_API void kevoFree(void* buffer) {
    if (buffer == nullptr) return;
    // No job is at hand, so the count goes to the freeing thread's current watch.
    if (kevo_api::AllocationWatch* watch = kevo_api::watchedAllocations()) --watch->live;
    std::free(buffer);
}
