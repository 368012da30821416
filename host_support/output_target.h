// Where a write to a path lands, and whether it may: the rules that the tool and the C API both
// apply before they create, replace or write into an output. Every symbolic link on the way is
// followed by hand, so that each one can be checked, and the last link's target is the file to
// replace (the link itself stays). In a shared folder (world-writable with the sticky bit, such
// as /tmp) a link is followed only when it is ours or the folder owner's, and an object that
// another user owns there (a file, a FIFO, a socket, a device) is neither replaced nor written:
// whoever made it could otherwise aim our write at any file we may write, or read our output.
// No exceptions and no allocation: the C API calls it too.
#pragma once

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
};

enum class TargetKind { Missing, Regular, Directory, Special };

struct OutputTarget {
    char path[kPathBytes] = {}; // the name the write reaches: no link left in it
    TargetKind kind = TargetKind::Missing;
    mode_t mode = 0; // of an existing target
    uid_t owner = 0;
};

// Follows the links of `path` and checks the name it reaches; fills `target` when it gives Ok.
TargetCheck resolveOutputTarget(const char* path, OutputTarget& target);

// The words for a refusal, as the tool shows them after the name ("is a symbolic link ...").
const char* describeTargetCheck(TargetCheck check);

// The permissions of a file that replaces one of `existing` mode under `umask`: its permission
// bits, never setuid, setgid or sticky, and never more than a new file would get.
constexpr mode_t replacementMode(mode_t existing, mode_t umask) { return existing & 0777 & ~umask; }

} // namespace kevo_host
