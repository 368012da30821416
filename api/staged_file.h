// Where kevoEncodeFile writes. A regular file, or a name not yet taken, is written under a
// short temporary name in its folder and renamed over it only when complete, so that a failed
// encode leaves the old file as it was and no partial one; anything else (a device, a pipe, a
// link) is written in place. Without POSIX file calls every target is written in place.
#pragma once

#include <cstdint>

#include "call_record.h"

namespace kevo_api {

struct StagedFile {
    const char* target = nullptr;
    char* temporary = nullptr; // the job's block; null when the target is written in place
    uint32_t mode = 0;         // the permissions of the file it replaces
    bool replaces = false;
};

// Chooses how `target` is written and makes the job's stream the file to write. STATUS_FILE_CREATE
// for a file that exists but that we may not write (the rename would get round that),
// STATUS_NO_MEMORY if the name cannot be made.
int32_t stageFile(Job& job, const char* target, StagedFile& staged);

// After the save: on success the temporary file takes the target's name (STATUS_FILE_CREATE
// if it cannot), on failure it is removed. Returns the call's status.
int32_t finishFile(Job& job, StagedFile& staged, int32_t status);

} // namespace kevo_api
