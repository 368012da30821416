// Where a write to a path lands, and whether it may: the rules that the tool and the C API both
// apply before they create, replace or write into an output. Every symbolic link on the way is
// followed by hand, so that each one can be checked, and the last link's target is the file to
// replace (the link itself stays). In a shared folder (world-writable with the sticky bit, such
// as /tmp) a link is followed only when it is ours or the folder owner's, and an object that
// another user owns there (a file, a FIFO, a socket, a device) is neither replaced nor written:
// whoever made it could otherwise aim our write at any file we may write, or read our output.
// Another user's folder in a shared folder is theirs to fill, and theirs to swap for a link at
// any moment: nothing below it is written. And in a shared folder a file with more than one link
// (a hard link someone made to a file elsewhere) is not written at all.
// No exceptions and no allocation: the C API calls it too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace kevo_host {

inline constexpr size_t kPathBytes = 4096;

enum class TargetCheck {
    Ok,
    PlantedLink,  // another user's link in a shared folder on the way; not followed
    ForeignEntry, // the target is another user's object in a shared folder
    LinkLoop,     // too many levels of symbolic links
    BadLink,      // a link that cannot be read
    TooLong,      // the name, links followed, does not fit kPathBytes
    ForeignFolder, // the path passes through another user's folder in a shared folder
    HardLinked,    // an existing file of more than one link in a shared folder
};

enum class TargetKind { Missing, Regular, Directory, Special };

struct OutputTarget {
    char path[kPathBytes] = {}; // the name the write reaches: no link left in it
    TargetKind kind = TargetKind::Missing;
    mode_t mode = 0; // of an existing target
    uid_t owner = 0;
    nlink_t links = 0;
    bool shared = false; // it lies in a shared folder
};

// Follows the links of `path` and checks the name it reaches; fills `target` when it gives Ok.
TargetCheck resolveOutputTarget(const char* path, OutputTarget& target);

// For a target written in place: whether what was opened (its fstat) may be written, before
// anything is truncated or written. In a shared folder a file of more than one link, or another
// object than the one `target` found, is refused.
TargetCheck checkOpenedTarget(const OutputTarget& target, const struct stat& opened);

// The words for a refusal, as the tool shows them after the name ("is a symbolic link ...").
const char* describeTargetCheck(TargetCheck check);

// The permissions of a file that replaces one of `existing` mode under `umask`: its permission
// bits, never setuid, setgid or sticky, and never more than a new file would get.
constexpr mode_t replacementMode(mode_t existing, mode_t umask) { return existing & 0777 & ~umask; }

} // namespace kevo_host
