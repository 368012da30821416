// Where kevoEncodeFile writes. The target's links are followed and checked as the tool does
// (output_target.h): another user's link on the way, or another user's object as the target,
// in a shared sticky folder is refused. A regular file at the end, or a name not yet taken, is
// written under a short temporary name in its folder and renamed over it only when complete, so
// that a failed encode leaves the old file (and a link to it) as it was and no partial one; a
// device or a pipe is written in place. On Windows the same, by the Win32 file calls: the
// temporary is created new, flushed to the disk when complete and moved over the target; a
// name in the device namespace (a pipe, NUL, COM1) is written in place, a read-only target
// refused. Elsewhere every target is written in place.
#pragma once

#include <cstdint>

#include "call_record.h"

namespace kevo_api {

struct StagedFile {
    char* target = nullptr;    // the name the write reaches, in a block of the job's
    char* temporary = nullptr; // the job's block; null when the target is written in place
};

// Chooses how `target` is written and makes the job's stream the file to write. STATUS_FILE_CREATE
// for a file that exists but that we may not write (the rename would get round that), a folder,
// and a target the checks refuse; STATUS_NO_MEMORY if a name cannot be made.
int32_t stageFile(Job& job, const char* target, StagedFile& staged);

// After the save: on success the temporary file takes the target's name (STATUS_FILE_CREATE
// if it cannot), on failure it is removed. Returns the call's status.
int32_t finishFile(Job& job, StagedFile& staged, int32_t status);

} // namespace kevo_api
