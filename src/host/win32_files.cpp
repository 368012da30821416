// The Win32 kernel's files and blocks: see win32_files.h.
#include "host/win32_files.h"

#include <kevo/host_kernel.h>

#include <windows.h>

namespace win32_files {
namespace {

// A HANDLE has to fit the kernel's 32-bit handle whole, because open narrows it and fileOf widens
// it back; a 64-bit build stops here.
static_assert(sizeof(HANDLE) == sizeof(int32_t), "handles are 32-bit HANDLEs");

HANDLE fileOf(int32_t handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

// The C runtime's open flags in Win32 terms. The binary bit has no meaning for the Win32
// file API, which never translates line ends.
DWORD creationOf(int32_t flags) {
    const bool create = (flags & HOST_OPEN_CREATE) != 0;
    const bool truncate = (flags & HOST_OPEN_TRUNCATE) != 0;
    // Both choices make a missing file; CREATE_ALWAYS also empties an existing one, while
    // OPEN_ALWAYS keeps its bytes.
    if (create) return truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    // Both fail on a missing file. TRUNCATE_EXISTING also needs GENERIC_WRITE, which open requests
    // only for HOST_OPEN_READ_WRITE.
    return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

} // namespace

int32_t open(const char* name, int32_t flags, int32_t permission) {
    if (name == nullptr) return -1;
    const DWORD access = (flags & HOST_OPEN_READ_WRITE) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // A file created without write permission becomes read-only once it is closed.
    const DWORD attributes = (permission & HOST_PERMISSION_WRITE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE file = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creationOf(flags),
                              attributes, nullptr);
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, not as null.
    if (file == INVALID_HANDLE_VALUE) return -1;
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(file));
}

int32_t close(int32_t handle) { return CloseHandle(fileOf(handle)) ? 0 : -1; }

int32_t read(int32_t handle, void* buffer, int32_t count) {
    if (count < 0) return -1;
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        // An error gives -1 even after earlier rounds delivered bytes, unlike write, which reports
        // its partial count.
        if (!ReadFile(fileOf(handle), bytes + done, static_cast<DWORD>(count - done), &got, nullptr)) return -1;
        // Success with 0 bytes is the end of the file, so the caller gets a short count.
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t seek(int32_t handle, int32_t offset, int32_t origin) {
    // origin 0, 1, 2 are FILE_BEGIN, FILE_CURRENT, FILE_END.
    const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    // With no high part passed, the offset is a signed 32-bit distance, so negative values move
    // back.
    const DWORD at = SetFilePointer(fileOf(handle), offset, nullptr, method);
    return at == INVALID_SET_FILE_POINTER ? -1 : static_cast<int32_t>(at);
}

int32_t write(int32_t handle, const void* buffer, int32_t count) {
    if (count < 0) return -1;
    const auto* bytes = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        DWORD wrote = 0;
        // Stopping on 0 bytes keeps the loop from spinning. If 60 of 100 bytes went out before a
        // failure, the result is 60.
        if (!WriteFile(fileOf(handle), bytes + done, static_cast<DWORD>(count - done), &wrote, nullptr) || wrote == 0)
            break;
        done += static_cast<int32_t>(wrote);
    }
    return done;
}

// A size of 0 still takes one byte, so null means failure only. The block's contents are not
// cleared.
void* allocate(uint32_t size) { return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size); }

void release(void* block) { HeapFree(GetProcessHeap(), 0, block); }

} // namespace win32_files
