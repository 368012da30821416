// The host kernel library on POSIX systems: files through open(2), memory through malloc.
// Built as its own shared library, so that the module's shared library takes the eight
// operations from it the way the Windows module takes them from the kernel DLL, and a host
// can bring a different kernel instead.
#include <kevo/kernel_extras.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "host/host_palette.h"

#define KERNEL_API extern "C" __attribute__((visibility("default")))

namespace {

int toOpenFlags(int32_t flags) {
    int result = (flags & HOST_OPEN_READ_WRITE) ? O_RDWR : O_RDONLY;
    if (flags & HOST_OPEN_CREATE) result |= O_CREAT;
    if (flags & HOST_OPEN_TRUNCATE) result |= O_TRUNC;
    return result | O_CLOEXEC; // HOST_OPEN_BINARY has no meaning here
}

mode_t toMode(int32_t permission) {
    mode_t mode = 0;
    if (permission & HOST_PERMISSION_READ) mode |= 0444;
    if (permission & HOST_PERMISSION_WRITE) mode |= 0666;
    return mode;
}

} // namespace

KERNEL_API int32_t hostOpen(const char* name, int32_t flags, int32_t permission) {
    if (name == nullptr) return -1;
    int fd;
    do {
        fd = ::open(name, toOpenFlags(flags), toMode(permission));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

KERNEL_API int32_t hostClose(int32_t handle) { return ::close(handle) == 0 ? 0 : -1; }

KERNEL_API int32_t hostRead(int32_t handle, void* buffer, int32_t count) {
    if (count < 0) return -1;
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t got = ::read(handle, bytes + done, static_cast<size_t>(count - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

KERNEL_API int32_t hostSeek(int32_t handle, int32_t offset, int32_t origin) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t at = ::lseek(handle, offset, whence);
    return at < 0 ? -1 : static_cast<int32_t>(at);
}

KERNEL_API int32_t hostWrite(int32_t handle, const void* buffer, int32_t count) {
    if (count < 0) return -1;
    auto* bytes = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t put = ::write(handle, bytes + done, static_cast<size_t>(count - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return done;
        }
        if (put == 0) break;
        done += static_cast<int32_t>(put);
    }
    return done;
}

KERNEL_API void* hostAllocate(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

KERNEL_API void hostFree(void* block) { std::free(block); }

KERNEL_API uintptr_t hostCreatePalette(const uint8_t* entries, uintptr_t paletteParam) {
    return host_palette::make(std::malloc(sizeof(HostPalette)), entries, paletteParam);
}

KERNEL_API const HostPalette* hostPaletteOf(uintptr_t palette) {
    return reinterpret_cast<const HostPalette*>(palette);
}

KERNEL_API void hostReleasePalette(uintptr_t palette) { std::free(reinterpret_cast<void*>(palette)); }
