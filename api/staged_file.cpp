// Outputs written beside their target and renamed into place: see staged_file.h.
#include "staged_file.h"

#include <kevo/filter.h>

#include <cstdio>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__) || defined(__EMSCRIPTEN__)
#include <sys/stat.h>
#include <unistd.h>
#define KEVO_API_POSIX_FILES 1
#endif

namespace kevo_api {

#ifdef KEVO_API_POSIX_FILES

int32_t stageFile(Job& job, const char* target, StagedFile& staged) {
    staged = StagedFile{};
    staged.target = target;
    job.stream.kind = StreamKind::File;
    job.stream.path = target;
    struct stat existing {};
    if (::lstat(target, &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) return KEVO_OK; // a device, a pipe or a link: in place
        if (::access(target, W_OK) != 0) return STATUS_FILE_CREATE;
        staged.replaces = true;
        staged.mode = static_cast<uint32_t>(existing.st_mode & 07777);
    }
    // In the target's folder under a short name of its own, so that any name that fits the
    // folder gets one; unique among the calls running now: the process and the job's address.
    const char* slash = std::strrchr(target, '/');
    const int folder = slash != nullptr ? static_cast<int>(slash - target + 1) : 0;
    const size_t size = static_cast<size_t>(folder) + 64;
    staged.temporary = static_cast<char*>(job.allocate(size));
    if (staged.temporary == nullptr) return STATUS_NO_MEMORY;
    job.stream.path = staged.temporary;
    std::snprintf(staged.temporary, size, "%.*s.kevo-%ld-%p.tmp", folder, target, static_cast<long>(::getpid()),
                  static_cast<void*>(&job));
    job.stream.exclusive = true;
    // A replacement is its owner's alone until it is complete and gets the old file's permissions:
    // nobody reads what the old file's permissions keep from them on the way.
    if (staged.replaces) job.stream.createMode = 0600;
    return KEVO_OK;
}

int32_t finishFile(Job& job, StagedFile& staged, int32_t status) {
    if (staged.temporary == nullptr) return status;
    if (status == KEVO_OK) {
        if (staged.replaces) ::chmod(staged.temporary, static_cast<mode_t>(staged.mode));
        if (std::rename(staged.temporary, staged.target) != 0) status = STATUS_FILE_CREATE;
    }
    if (status != KEVO_OK && job.stream.created) std::remove(staged.temporary);
    job.release(staged.temporary);
    staged.temporary = nullptr;
    return status;
}

#else

int32_t stageFile(Job& job, const char* target, StagedFile& staged) {
    staged = StagedFile{};
    staged.target = target;
    job.stream.kind = StreamKind::File;
    job.stream.path = target;
    return KEVO_OK;
}

int32_t finishFile(Job&, StagedFile&, int32_t status) { return status; }

#endif

} // namespace kevo_api
