// Links followed one component at a time, each checked against its folder: see output_target.h.
#include "output_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kevo_host {
namespace {

constexpr int kMaxLinks = 40; // as the kernel allows

// World-writable with the sticky bit: anyone may add entries, and only their owners remove them.
bool sharedFolder(const struct stat& folder) {
    return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

bool sharedFolder(const char* folder) {
    struct stat info{};
    return ::stat(folder, &info) == 0 && sharedFolder(info);
}

// An entry of `folder` that someone other than us or the folder's owner put in a shared folder.
bool foreignEntry(const char* folder, const struct stat& entry) {
    struct stat info{};
    if (::stat(folder, &info) != 0 || !sharedFolder(info)) return false;
    return entry.st_uid != ::geteuid() && entry.st_uid != info.st_uid;
}

// The name resolved so far (no link in it: "", "/", "a/b" or "/a/b") and, right-aligned in a
// buffer of its own, the part still to walk.
struct Walk {
    char done[kPathBytes] = {};
    size_t doneLength = 0;
    char rest[2 * kPathBytes] = {};
    size_t restBegin = sizeof rest;

    const char* folder() const { return doneLength == 0 ? "." : done; }

    // Puts `text` (of `length` bytes) before what is still to walk.
    bool prepend(const char* text, size_t length) {
        if (length + 1 > restBegin) return false;
        if (restBegin < sizeof rest) rest[--restBegin] = '/';
        restBegin -= length;
        std::memcpy(rest + restBegin, text, length);
        return true;
    }

    // The next component into `component` (empty when none is left).
    size_t next(const char*& component) {
        while (restBegin < sizeof rest && rest[restBegin] == '/') ++restBegin;
        component = rest + restBegin;
        size_t length = 0;
        while (restBegin + length < sizeof rest && rest[restBegin + length] != '/') ++length;
        restBegin += length;
        return length;
    }

    bool more() {
        while (restBegin < sizeof rest && rest[restBegin] == '/') ++restBegin;
        return restBegin < sizeof rest;
    }

    // done + "/" + the component, in `out`; false when it does not fit.
    bool joined(const char* component, size_t length, char* out) const {
        const bool slash = doneLength > 0 && done[doneLength - 1] != '/';
        if (doneLength + (slash ? 1 : 0) + length + 1 > kPathBytes) return false;
        std::memcpy(out, done, doneLength);
        size_t at = doneLength;
        if (slash) out[at++] = '/';
        std::memcpy(out + at, component, length);
        out[at + length] = '\0';
        return true;
    }

    bool append(const char* component, size_t length) {
        char next[kPathBytes];
        if (!joined(component, length, next)) return false;
        doneLength = std::strlen(next);
        std::memcpy(done, next, doneLength + 1);
        return true;
    }

    // "..": every component of done is a real folder, so its parent is done less its last one.
    bool up() {
        const char* last = std::strrchr(done, '/');
        const char* name = last == nullptr ? done : last + 1;
        if (doneLength == 0 || std::strcmp(name, "..") == 0) return append("..", 2);
        if (doneLength == 1 && done[0] == '/') return true;
        doneLength = last == nullptr ? 0 : last == done ? 1 : static_cast<size_t>(last - done);
        done[doneLength] = '\0';
        return true;
    }

    // What is left, as it is: after a component that is missing or no folder, the kernel
    // refuses the rest, and no link in it can be reached.
    bool appendRest() {
        while (more()) {
            const char* component = nullptr;
            const size_t length = next(component);
            if (!append(component, length)) return false;
        }
        return true;
    }
};

} // namespace

TargetCheck resolveOutputTarget(const char* path, OutputTarget& target) {
    Walk walk;
    const size_t length = std::strlen(path);
    if (length >= kPathBytes) return TargetCheck::TooLong;
    if (path[0] == '/') {
        walk.done[0] = '/';
        walk.doneLength = 1;
    }
    if (!walk.prepend(path, length)) return TargetCheck::TooLong;
    for (int links = 0; walk.more();) {
        const char* component = nullptr;
        const size_t size = walk.next(component);
        if (size == 1 && component[0] == '.') continue;
        if (size == 2 && component[0] == '.' && component[1] == '.') {
            if (!walk.up()) return TargetCheck::TooLong;
            continue;
        }
        char candidate[kPathBytes];
        if (!walk.joined(component, size, candidate)) return TargetCheck::TooLong;
        struct stat entry{};
        if (::lstat(candidate, &entry) != 0 || (!S_ISLNK(entry.st_mode) && !S_ISDIR(entry.st_mode) && walk.more())) {
            if (!walk.append(component, size) || !walk.appendRest()) return TargetCheck::TooLong;
            break;
        }
        if (!S_ISLNK(entry.st_mode)) {
            // Another user's folder in a shared folder is theirs to fill and, since the entry is
            // theirs, to swap for a link at any moment: nothing is written below it.
            if (S_ISDIR(entry.st_mode) && foreignEntry(walk.folder(), entry)) return TargetCheck::ForeignFolder;
            if (!walk.append(component, size)) return TargetCheck::TooLong;
            continue;
        }
        if (foreignEntry(walk.folder(), entry)) return TargetCheck::PlantedLink;
        if (++links > kMaxLinks) return TargetCheck::LinkLoop;
        char link[kPathBytes];
        const ssize_t linkLength = ::readlink(candidate, link, sizeof link);
        if (linkLength <= 0) return TargetCheck::BadLink;
        if (static_cast<size_t>(linkLength) >= sizeof link) return TargetCheck::TooLong;
        if (!walk.prepend(link, static_cast<size_t>(linkLength))) return TargetCheck::TooLong;
        if (link[0] == '/') {
            walk.done[0] = '/';
            walk.done[1] = '\0';
            walk.doneLength = 1;
        }
    }
    if (walk.doneLength == 0) walk.append(".", 1);
    std::memcpy(target.path, walk.done, walk.doneLength + 1);
    target.kind = TargetKind::Missing;
    target.mode = 0;
    target.owner = 0;
    target.links = 0;
    // Its folder: the name less its last component.
    char folder[kPathBytes];
    std::memcpy(folder, walk.done, walk.doneLength + 1);
    char* slash = std::strrchr(folder, '/');
    const char* folderName = folder;
    if (slash == nullptr) folderName = ".";
    else if (slash == folder) folderName = "/";
    else *slash = '\0';
    target.shared = sharedFolder(folderName);
    struct stat last{};
    if (::lstat(target.path, &last) != 0) return TargetCheck::Ok;
    target.mode = last.st_mode;
    target.owner = last.st_uid;
    target.links = last.st_nlink;
    target.kind = S_ISDIR(last.st_mode) ? TargetKind::Directory
                  : S_ISREG(last.st_mode) ? TargetKind::Regular
                                          : TargetKind::Special;
    if (target.kind == TargetKind::Directory) return TargetCheck::Ok;
    if (foreignEntry(folderName, last)) return TargetCheck::ForeignEntry;
    // A second name of a file elsewhere: whoever made it aims at that file.
    if (target.shared && last.st_nlink > 1) return TargetCheck::HardLinked;
    return TargetCheck::Ok;
}

TargetCheck checkOpenedTarget(const OutputTarget& target, const struct stat& opened) {
    if (!target.shared || S_ISDIR(opened.st_mode)) return TargetCheck::Ok;
    if (opened.st_nlink > 1) return TargetCheck::HardLinked;
    // Another object than the one checked (or one where none was): put there meanwhile.
    const bool ours = opened.st_uid == ::geteuid();
    if (target.kind == TargetKind::Missing ? !ours : opened.st_uid != target.owner) return TargetCheck::ForeignEntry;
    return TargetCheck::Ok;
}

const char* describeTargetCheck(TargetCheck check) {
    switch (check) {
    case TargetCheck::Ok: return "ok";
    case TargetCheck::PlantedLink: return "is a symbolic link of another user in a shared folder; not followed";
    case TargetCheck::ForeignEntry: return "belongs to another user in a shared folder; not written";
    case TargetCheck::LinkLoop: return "too many levels of symbolic links";
    case TargetCheck::BadLink: return "cannot read the symbolic link";
    case TargetCheck::TooLong: return "the name is too long";
    case TargetCheck::ForeignFolder: return "lies in a folder of another user in a shared folder; not written";
    case TargetCheck::HardLinked: return "has more than one link (another name elsewhere) in a shared folder; not written";
    }
    return "cannot be written";
}

} // namespace kevo_host
