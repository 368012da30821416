// An allocator for the C API's kevoWithOptions that counts the blocks it gives out and takes
// back and makes its n-th allocation fail: how the tests and the fuzz target watch every call's
// memory through the API's own interface. One thread at a time.
#pragma once

#include <kevo/kevo.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace testing_support {

struct CountingAllocator {
    int64_t failAt = 0; // the allocation, counted from 1, that gives null (0: none)
    int64_t made = 0;   // allocations asked for, failed ones included
    int64_t live = 0;   // blocks given out and not yet released
    uint64_t maxPixels = 0;

    static void* allocate(void* user, size_t size) {
        auto* self = static_cast<CountingAllocator*>(user);
        if (++self->made == self->failAt) return nullptr;
        void* block = std::malloc(size);
        if (block != nullptr) ++self->live;
        return block;
    }
    static void release(void* user, void* block) {
        --static_cast<CountingAllocator*>(user)->live;
        std::free(block);
    }

    // Runs `body()` (which returns an int) with this allocator in force for its calls.
    template <typename Body>
    int run(Body&& body) {
        KevoOptions options{};
        options.maxPixels = maxPixels;
        options.allocate = allocate;
        options.release = release;
        options.allocatorUser = this;
        return kevoWithOptions(&options, [](void* user) { return (*static_cast<Body*>(user))(); }, &body);
    }
};

} // namespace testing_support
