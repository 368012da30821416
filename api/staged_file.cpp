// Outputs written beside their target and renamed into place: see staged_file.h.
#include "staged_file.h"

#include <kevo/filter.h>

#include <cstdio>
#include <cstring>

#include "platform_files.h"
#if defined(KEVO_API_POSIX_FILES)
#include "output_target.h"
#endif

namespace kevo_api {

#if defined(KEVO_API_POSIX_FILES) || defined(KEVO_API_WIN32_FILES)

namespace {

long processId() {
#ifdef KEVO_API_POSIX_FILES
    return static_cast<long>(::getpid());
#else
    return static_cast<long>(GetCurrentProcessId());
#endif
}

// Makes the job's stream a new file in the target's folder (its first `folder` bytes) under a
// short name of its own, so that any name that fits the folder gets one; unique among the calls
// running now: the process and the job's address.
int32_t nameTemporary(Job& job, StagedFile& staged, size_t folder) {
    const size_t size = folder + 64;
    staged.temporary = static_cast<char*>(job.allocate(size));
    if (staged.temporary == nullptr) return STATUS_NO_MEMORY;
    job.stream.path = staged.temporary;
    std::snprintf(staged.temporary, size, "%.*s.kevo-%ld-%p.tmp", static_cast<int>(folder), staged.target,
                  processId(), static_cast<void*>(&job));
    job.stream.exclusive = true;
    return KEVO_OK;
}

} // namespace

#endif

#ifdef KEVO_API_POSIX_FILES

namespace {

char* copyName(Job& job, const char* name, size_t length) {
    auto* copy = static_cast<char*>(job.allocate(length + 1));
    if (copy != nullptr) std::memcpy(copy, name, length + 1);
    return copy;
}

bool moveIntoPlace(const char* temporary, const char* target) { return std::rename(temporary, target) == 0; }

void discard(const char* temporary) { std::remove(temporary); }

} // namespace

int32_t stageFile(Job& job, const char* target, StagedFile& staged) {
    staged = StagedFile{};
    job.stream.kind = StreamKind::File;
    job.stream.path = target;
    kevo_host::OutputTarget resolved;
    if (kevo_host::resolveOutputTarget(target, resolved) != kevo_host::TargetCheck::Ok ||
        resolved.kind == kevo_host::TargetKind::Directory)
        return STATUS_FILE_CREATE;
    const size_t length = std::strlen(resolved.path);
    staged.target = copyName(job, resolved.path, length);
    if (staged.target == nullptr) return STATUS_NO_MEMORY;
    job.stream.path = staged.target;
    if (resolved.kind == kevo_host::TargetKind::Special) return KEVO_OK; // a device or a pipe: in place
    const bool replaces = resolved.kind == kevo_host::TargetKind::Regular;
    if (replaces && ::access(staged.target, W_OK) != 0) return STATUS_FILE_CREATE;
    const char* slash = std::strrchr(staged.target, '/');
    const int32_t named = nameTemporary(job, staged, slash != nullptr ? static_cast<size_t>(slash - staged.target + 1) : 0);
    if (named != KEVO_OK) return named;
    // A replacement is created with the old file's permission bits, which the umask narrows
    // (never setuid or setgid): nobody the old file kept out reads it on the way.
    if (replaces) job.stream.createMode = static_cast<uint32_t>(kevo_host::replacementMode(resolved.mode, 0));
    return KEVO_OK;
}

#elif defined(KEVO_API_WIN32_FILES)

// Names are in the ANSI code page, as for the C runtime's fopen that reads them.
int32_t stageFile(Job& job, const char* target, StagedFile& staged) {
    staged = StagedFile{};
    job.stream.kind = StreamKind::File;
    job.stream.path = target;
    // The full name gives the folder; a device's name (NUL, COM1, \\.\...) comes back in the
    // device namespace and is written in place.
    char probe[1];
    const DWORD needed = GetFullPathNameA(target, sizeof probe, probe, nullptr);
    if (needed == 0) return STATUS_FILE_CREATE;
    staged.target = static_cast<char*>(job.allocate(needed + 1));
    if (staged.target == nullptr) return STATUS_NO_MEMORY;
    char* leaf = nullptr;
    const DWORD length = GetFullPathNameA(target, needed + 1, staged.target, &leaf);
    if (length == 0 || length > needed) return STATUS_FILE_CREATE;
    job.stream.path = staged.target;
    if (std::strncmp(staged.target, "\\\\.\\", 4) == 0) return KEVO_OK;
    // A folder, or a name ending in a separator; a read-only file, which the move would replace
    // all the same.
    const DWORD attributes = GetFileAttributesA(staged.target);
    if (leaf == nullptr ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))))
        return STATUS_FILE_CREATE;
    return nameTemporary(job, staged, static_cast<size_t>(leaf - staged.target));
}

namespace {

constexpr int MOVE_ATTEMPTS = 50;

// The module has closed the temporary, flushed to the disk (call_kernel.cpp), by now. While
// anyone has the target open, another call's move onto the same name included, the move is
// refused ("access denied", "sharing violation"): it is tried again a little later, for half a
// second at most, unless the target has become a folder or read-only.
bool moveIntoPlace(const char* temporary, const char* target) {
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == MOVE_ATTEMPTS) return false;
        const DWORD attributes = GetFileAttributesA(target);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            return false;
        Sleep(attempt < 10 ? 1 : 10);
    }
}

void discard(const char* temporary) { DeleteFileA(temporary); }

} // namespace

#endif

#if defined(KEVO_API_POSIX_FILES) || defined(KEVO_API_WIN32_FILES)

int32_t finishFile(Job& job, StagedFile& staged, int32_t status) {
    if (staged.temporary != nullptr) {
        if (status == KEVO_OK && !moveIntoPlace(staged.temporary, staged.target)) status = STATUS_FILE_CREATE;
        if (status != KEVO_OK && job.stream.created) discard(staged.temporary);
    }
    job.release(staged.temporary);
    job.release(staged.target);
    staged.temporary = nullptr;
    staged.target = nullptr;
    return status;
}

#else

int32_t stageFile(Job& job, const char* target, StagedFile& staged) {
    staged = StagedFile{};
    job.stream.kind = StreamKind::File;
    job.stream.path = target;
    return KEVO_OK;
}

int32_t finishFile(Job&, StagedFile&, int32_t status) { return status; }

#endif

} // namespace kevo_api
