// Temporary files with clean-up on failure and on fatal signals.
#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "errors.h"
#include "stale_temporaries.h"

namespace kevo_tool {
namespace {

// Temporary files alive right now, for the signal handler (which may only call unlink).
constexpr int SLOTS = 1024;
enum SlotState : int { FREE, CLAIMED, READY };
struct Slot {
    std::atomic<int> state{FREE};
    char path[4096];
};
std::array<Slot, SLOTS> slots;
std::atomic<mode_t> creationMask{022};

int claimSlot(const std::string& path) {
    if (path.size() >= sizeof slots[0].path) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = FREE;
        if (!slots[i].state.compare_exchange_strong(expected, CLAIMED)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(READY);
        return i;
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot >= 0) slots[slot].state.store(FREE);
}

// Set once a fatal signal arrived: the other threads' failures from then on are the signal's.
std::atomic<bool> stopping{false};
// Threads between creating a temporary file and entering it in its slot.
std::atomic<int> creating{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void removeTemporaries(int signal) {
    stopping.store(true);
    // A file being created is entered in its slot before the thread looks again; wait for
    // those (a thread creating one has the signals blocked, so it is never this one).
    for (int wait = 0; creating.load() > 0 && wait < 1000; ++wait) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (auto& slot : slots)
        if (slot.state.load() == READY) ::unlink(slot.path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A name of at most this many bytes leaves room for ".NAME.kevotmp-HOST-PID-XXXXXX" within the
// 255 bytes that a file name may have.
constexpr size_t TEMPORARY_STEM_BYTES = 200;

// The temporary file's pattern beside `target`: a long name is cut (not inside a UTF-8
// character), so every name that fits its folder gets a temporary file too. What a killed run
// left for the same output goes first.
std::string temporaryPattern(const std::string& target) {
    std::string stem = baseOf(target);
    if (stem.size() > TEMPORARY_STEM_BYTES) {
        size_t cut = TEMPORARY_STEM_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    removeStaleTemporaries(folderOf(target), stem);
    return folderOf(target) + "/." + stem + temporaryMark() + "XXXXXX";
}

// Makes an empty file from a mkstemp pattern and enters it in a slot, with no moment at which
// a fatal signal could leave it behind; returns its name. Throws ToolError.
std::string makeTemporary(std::string pattern, const std::string& shownName, int& slot) {
    sigset_t fatal{}, previous{};
    sigemptyset(&fatal);
    for (int signal : FATAL_SIGNALS) sigaddset(&fatal, signal);
    ::pthread_sigmask(SIG_BLOCK, &fatal, &previous);
    ++creating;
    int fd = -1, error = 0;
    if (!stopping.load()) { // else the signal, pending here, ends the process below
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        error = errno;
        slot = fd >= 0 ? claimSlot(pattern) : -1;
        if (fd >= 0 && slot < 0) {
            ::unlink(pattern.c_str());
            error = EMFILE;
        }
    }
    --creating;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd >= 0) ::close(fd);
    if (slot < 0) {
        if (error == EMFILE) throw ToolError("cannot create " + shownName + ": too many temporary files at once");
        throw ToolError("cannot create " + shownName + ": " + systemError(error));
    }
    return pattern;
}

// Copies until the end of `from`, or `limit` bytes (then `cut` tells whether more followed).
bool copyAll(int from, int to, uint64_t limit = UINT64_MAX, bool* cut = nullptr) {
    char buffer[1 << 16];
    for (uint64_t copied = 0;;) {
        if (copied >= limit) {
            char probe = 0;
            ssize_t more = 0;
            do more = ::read(from, &probe, 1);
            while (more < 0 && errno == EINTR);
            if (cut != nullptr) *cut = more > 0;
            return more >= 0;
        }
        const ssize_t got = ::read(from, buffer, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, limit - copied)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        copied += static_cast<uint64_t>(got);
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

bool syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

} // namespace

int openOutput(const std::string& path, int access) {
    int fd = -1;
    do fd = ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || (S_ISREG(opened.st_mode) && opened.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::FILE* openOutputStream(const std::string& path) {
    const int fd = openOutput(path);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

StagedOutput::StagedOutput(std::string temporary, std::string target, int slot)
    : temporary_(std::move(temporary)), target_(std::move(target)), slot_(slot) {}

StagedOutput::~StagedOutput() {
    if (!placed_) ::unlink(temporary_.c_str());
    releaseSlot(slot_);
}

void StagedOutput::placed() { placed_ = true; }

bool terminating() { return stopping.load(); }

std::string followLinks(std::string path) { return checkedTarget(path).path; }

kevo_host::OutputTarget checkedTarget(const std::string& path) {
    kevo_host::OutputTarget target;
    const kevo_host::TargetCheck check = kevo_host::resolveOutputTarget(path.c_str(), target);
    if (check != kevo_host::TargetCheck::Ok) throw ToolError(kevo_host::describeTargetCheck(check));
    return target;
}

void noteUmask() {
    // Read where Linux shows it, so that no other thread ever creates a file under a mask of 0;
    // set and put back where it does not.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) {
            creationMask = static_cast<mode_t>(mask & 0777);
            return;
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    creationMask = mask;
}

void initOutputFiles() {
    noteUmask();
    for (int signal : FATAL_SIGNALS) std::signal(signal, removeTemporaries);
    // A write past the file size limit then fails with EFBIG, an error like a full disk, instead
    // of ending the process with its temporary files left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

OutputFile::OutputFile(std::string target, OutputOptions options) : options_(options) {
    if (target == "-") {
        kind_ = Kind::Stream;
        target_ = std::move(target);
    } else {
        const kevo_host::OutputTarget resolved = checkedTarget(target);
        target_ = resolved.path;
        if (resolved.kind == kevo_host::TargetKind::Directory) throw ToolError("is a directory");
        // A file we may not write stays: the rename would get round its permissions.
        if (resolved.kind == kevo_host::TargetKind::Regular &&
            ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
            throw ToolError("cannot write the output: " + systemError(errno));
        if (resolved.kind == kevo_host::TargetKind::Special) kind_ = options_.needsSeek ? Kind::Stream : Kind::Direct;
    }
    if (kind_ == Kind::Direct) {
        path_ = target_;
        return;
    }
    path_ = kind_ == Kind::Stream ? makeTemporary(temporaryFolder() + "/kevo-out.XXXXXX", "a temporary file", slot_)
                                  : makeTemporary(temporaryPattern(target_), "the output file", slot_);
}

OutputFile::~OutputFile() {
    if (kind_ != Kind::Direct && !done_) ::unlink(path_.c_str());
    releaseSlot(slot_);
}

std::shared_ptr<StagedOutput> OutputFile::commit() {
    if (kind_ == Kind::Direct) {
        done_ = true;
        return nullptr;
    }
    if (kind_ == Kind::Stream) {
        const bool toStandardOutput = target_ == "-";
        const int out = toStandardOutput ? STDOUT_FILENO : ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool copied = out >= 0 && in >= 0 && copyAll(in, out);
        int error = errno;
        if (in >= 0) ::close(in);
        if (out >= 0 && !toStandardOutput && ::close(out) != 0 && copied) error = errno;
        if (!copied) throw ToolError("cannot write the output: " + systemError(error));
        return nullptr; // the destructor removes the temporary file
    }
    const bool each = options_.sync == Durability::Each;
    if (each && !syncPath(path_, O_RDONLY)) throw ToolError("cannot write the output: " + systemError(errno));
    struct stat existing{};
    const mode_t mode = ::stat(target_.c_str(), &existing) == 0 ? kevo_host::replacementMode(existing.st_mode, creationMask)
                                                                : (0666 & ~creationMask);
    ::chmod(path_.c_str(), mode);
    if (options_.sync == Durability::Deferred) {
        // The staged output owns the file and its slot from here.
        auto staged = std::make_shared<StagedOutput>(path_, target_, slot_);
        slot_ = -1;
        done_ = true;
        return staged;
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        throw ToolError("cannot put the output in place: " + systemError(errno));
    done_ = true;
    if (each && !syncPath(folderOf(target_), O_RDONLY | O_DIRECTORY))
        throw ToolError("cannot sync the output's folder: " + systemError(errno));
    return nullptr;
}

InputFile::InputFile(const std::string& name, uint64_t limit) {
    // The module opens a file more than once (its header, then its rows) and reads it from the
    // start each time: what cannot be read twice (a FIFO, a pipe such as <(...), a device) is
    // read once, into a temporary file, as standard input is.
    struct stat info{};
    const bool once = name == "-" || (::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode));
    if (!once) {
        path_ = name;
        return;
    }
    const int from = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) throw ToolError("cannot open: " + systemError(errno));
    path_ = makeTemporary(temporaryFolder() + "/kevo-in.XXXXXX", "a temporary file", slot_);
    staged_ = true;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const bool copied = fd >= 0 && copyAll(from, fd, limit, &cut_);
    const int error = errno;
    const bool closed = fd >= 0 && ::close(fd) == 0;
    if (from != STDIN_FILENO) ::close(from);
    if (!copied || !closed) {
        ::unlink(path_.c_str());
        releaseSlot(slot_);
        throw ToolError(std::string(name == "-" ? "cannot stage standard input: " : "cannot read: ") +
                        systemError(copied ? errno : error));
    }
}

InputFile::~InputFile() {
    if (staged_) ::unlink(path_.c_str());
    releaseSlot(slot_);
}

void refuseDirectory(const std::string& name) {
    struct stat info{};
    if (name != "-" && ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throw ToolError("is a directory");
}

void checkInputAndOutput(const std::string& input, const std::string& output) {
    refuseDirectory(input);
    struct stat in{}, out{};
    const bool haveIn = input == "-" ? ::fstat(STDIN_FILENO, &in) == 0 : ::stat(input.c_str(), &in) == 0;
    const bool haveOut = output == "-" ? ::fstat(STDOUT_FILENO, &out) == 0 : ::stat(output.c_str(), &out) == 0;
    if (haveIn && haveOut && S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw ToolError("is the same file as the output " + displayName(output, true) + "; nothing was done");
}

std::vector<uint8_t> readWholeFile(const std::string& name) {
    const bool standardInput = name == "-";
    const int fd = standardInput ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot open: " + systemError(errno));
    std::vector<uint8_t> bytes;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw ToolError("is a directory");
    }
    if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            if (!standardInput) ::close(fd);
            throw ToolError("cannot read: " + systemError(error));
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    if (!standardInput) ::close(fd);
    return bytes;
}

std::string displayName(const std::string& name, bool output) {
    if (name != "-") return name;
    return output ? "standard output" : "standard input";
}

} // namespace kevo_tool
