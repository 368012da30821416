// Outputs written beside their target and renamed into place: see staged_file.h.
#include "staged_file.h"

#include <kevo/filter.h>

#include <cstdio>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__) || defined(__EMSCRIPTEN__)
#include <sys/stat.h>
#include <unistd.h>
#define KEVO_API_POSIX_FILES 1
#include "output_target.h"
#endif

namespace kevo_api {

#ifdef KEVO_API_POSIX_FILES

namespace {

char* copyName(Job& job, const char* name, size_t length) {
    auto* copy = static_cast<char*>(job.allocate(length + 1));
    if (copy != nullptr) std::memcpy(copy, name, length + 1);
    return copy;
}

} // namespace

int32_t stageFile(Job& job, const char* target, StagedFile& staged) {
    staged = StagedFile{};
    job.stream.kind = StreamKind::File;
    job.stream.path = target;
    kevo_files::OutputTarget resolved;
    if (kevo_files::resolveOutputTarget(target, resolved) != kevo_files::TargetCheck::Ok ||
        resolved.kind == kevo_files::TargetKind::Directory)
        return STATUS_FILE_CREATE;
    const size_t length = std::strlen(resolved.path);
    staged.target = copyName(job, resolved.path, length);
    if (staged.target == nullptr) return STATUS_NO_MEMORY;
    job.stream.path = staged.target;
    if (resolved.kind == kevo_files::TargetKind::Special) return KEVO_OK; // a device or a pipe: in place
    const bool replaces = resolved.kind == kevo_files::TargetKind::Regular;
    if (replaces && ::access(staged.target, W_OK) != 0) return STATUS_FILE_CREATE;
    // In the target's folder under a short name of its own, so that any name that fits the
    // folder gets one; unique among the calls running now: the process and the job's address.
    const char* slash = std::strrchr(staged.target, '/');
    const int folder = slash != nullptr ? static_cast<int>(slash - staged.target + 1) : 0;
    const size_t size = static_cast<size_t>(folder) + 64;
    staged.temporary = static_cast<char*>(job.allocate(size));
    if (staged.temporary == nullptr) return STATUS_NO_MEMORY;
    job.stream.path = staged.temporary;
    std::snprintf(staged.temporary, size, "%.*s.kevo-%ld-%p.tmp", folder, staged.target,
                  static_cast<long>(::getpid()), static_cast<void*>(&job));
    job.stream.exclusive = true;
    // A replacement is created with the old file's permission bits, which the umask narrows
    // (never setuid or setgid): nobody the old file kept out reads it on the way.
    if (replaces) job.stream.createMode = static_cast<uint32_t>(kevo_files::replacementMode(resolved.mode, 0));
    return KEVO_OK;
}

int32_t finishFile(Job& job, StagedFile& staged, int32_t status) {
    if (staged.temporary != nullptr) {
        if (status == KEVO_OK && std::rename(staged.temporary, staged.target) != 0) status = STATUS_FILE_CREATE;
        if (status != KEVO_OK && job.stream.created) std::remove(staged.temporary);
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
