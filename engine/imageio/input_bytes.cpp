// Input reading with bounded memory, digests and change detection.
#include "input_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "errors.h"
#include "digest.h"
#include "pbm_io.h"

namespace kevo_tool {
namespace {

// A netpbm header longer than this is not one.
constexpr size_t HEADER_LIMIT = 1 << 20;
// How far past a netpbm image on standard input we look for what follows.
constexpr size_t LOOK_PAST = 1 << 16;

class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    // Appends up to `most` bytes to `to` (through the digest); false at the end of the input.
    bool more(std::vector<uint8_t>& to, size_t most) {
        if (ended_) return false;
        const size_t start = to.size();
        to.resize(start + most);
        ssize_t got = 0;
        do got = ::read(fd_, to.data() + start, most);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error = errno;
            to.resize(start);
            throw ToolError("cannot read: " + systemError(error));
        }
        to.resize(start + static_cast<size_t>(got));
        digest_.add(to.data() + start, static_cast<size_t>(got));
        size_ += static_cast<uint64_t>(got);
        ended_ = got == 0;
        return !ended_;
    }
    bool ended() const { return ended_; }
    uint64_t size() const { return size_; }
    std::string hex() { return digest_.hex(); }

private:
    int fd_;
    bool ended_ = false;
    uint64_t size_ = 0;
    Sha256 digest_;
};

constexpr size_t CHUNK = 1 << 16;

// What follows a netpbm image: another image, other data, or only white space.
void judgeTail(const uint8_t* tail, size_t count, InputBytes& input) {
    const auto* first = std::find_if(tail, tail + count, [](uint8_t c) { return !std::isspace(c); });
    if (first == tail + count) return;
    if (tail + count - first >= 2 && first[0] == 'P' && first[1] >= '1' && first[1] <= '7') input.moreImagesFollow = true;
    else input.trailingData = true;
}

} // namespace

InputBytes readInput(const std::string& name) {
    const bool standardInput = name == "-";
    const int fd = standardInput ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot open: " + systemError(errno));
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        if (!standardInput) ::close(fd);
        throw ToolError("is a directory");
    }
    const FileStamp before = standardInput ? FileStamp{} : stampOf(name);
    InputBytes input;
    Reader reader(fd);
    try {
        std::vector<uint8_t>& bytes = input.bytes;
        while (bytes.size() < 2 && reader.more(bytes, CHUNK)) {}
        PnmExtent extent;
        if (looksLikePnm(bytes)) {
            while ((extent = pnmExtent(bytes)).kind == PnmExtent::NeedMore && bytes.size() < HEADER_LIMIT &&
                   reader.more(bytes, CHUNK)) {}
        }
        if (extent.kind == PnmExtent::Known || extent.kind == PnmExtent::NeedMore) {
            // Header and samples, and a look at what follows them.
            const size_t wanted = extent.kind == PnmExtent::Known ? extent.bytes : bytes.size();
            while (bytes.size() < wanted && reader.more(bytes, std::min(CHUNK, wanted - bytes.size()))) {}
            std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(std::min(wanted, bytes.size())), bytes.end());
            bytes.resize(std::min(wanted, bytes.size()));
            while (tail.size() < LOOK_PAST && reader.more(tail, LOOK_PAST - tail.size())) {}
            judgeTail(tail.data(), tail.size(), input);
            if (!standardInput) { // the rest only through the digest
                tail.clear();
                while (reader.more(tail, CHUNK)) tail.clear();
            }
        } else if (before.regular) {
            // Kept open for the reader (TIFF, PNG): the rest only through the digest.
            std::vector<uint8_t> rest;
            while (reader.more(rest, CHUNK)) rest.clear();
            input.file = std::shared_ptr<const int>(new int(fd), [](const int* open) {
                ::close(*open);
                delete open;
            });
        } else {
            while (reader.more(bytes, CHUNK)) {}
        }
    } catch (...) {
        if (!standardInput && !input.file) ::close(fd);
        throw;
    }
    if (!standardInput && !input.file) ::close(fd);
    input.stamp = before;
    input.size = reader.size();
    if (reader.ended()) input.sha256 = reader.hex();
    if (!standardInput) {
        requireUnchanged(before, name);
        if (before.regular && static_cast<uint64_t>(before.size) != input.size)
            throw ToolError("changed while it was read (its size moved)");
    }
    return input;
}

ImageSource InputBytes::source() const { return file ? ImageSource(file, size) : ImageSource(bytes); }

FileStamp stampOf(const std::string& path) {
    struct stat info{};
    FileStamp stamp;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return stamp;
    stamp.regular = true;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    return stamp;
}

void requireUnchanged(const FileStamp& before, const std::string& path) {
    if (!before.regular) return;
    const FileStamp after = stampOf(path);
    if (!after.regular || after.size != before.size || after.modified.tv_sec != before.modified.tv_sec ||
        after.modified.tv_nsec != before.modified.tv_nsec)
        throw ToolError("changed while it was read (its size or modification time moved)");
}

} // namespace kevo_tool
