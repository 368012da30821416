// Image bytes from memory or from a file read at offsets.
#include "image_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors.h"

namespace kevo_tool {
namespace {

constexpr size_t HEAD_BYTES = 4096;

} // namespace

ImageSource::ImageSource(const std::vector<uint8_t>& bytes) : bytes_(&bytes), size_(bytes.size()) {
    head_.assign(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), HEAD_BYTES)));
}

ImageSource::ImageSource(std::shared_ptr<const int> fd, uint64_t size) : fd_(std::move(fd)), size_(size) {
    head_.resize(static_cast<size_t>(std::min<uint64_t>(size, HEAD_BYTES)));
    head_.resize(read(0, head_.data(), head_.size()));
}

size_t ImageSource::read(uint64_t offset, void* out, size_t count) const {
    if (offset >= size_) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
    if (bytes_ != nullptr) {
        std::memcpy(out, bytes_->data() + offset, count);
        return count;
    }
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(*fd_, static_cast<uint8_t*>(out) + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ToolError("cannot read: " + systemError(errno));
        if (got == 0) break; // the file grew shorter: the change check after the read tells
        done += static_cast<size_t>(got);
    }
    return done;
}

std::vector<uint8_t> ImageSource::whole() const {
    if (bytes_ != nullptr) return *bytes_;
    std::vector<uint8_t> bytes(static_cast<size_t>(size_));
    bytes.resize(read(0, bytes.data(), bytes.size()));
    return bytes;
}

} // namespace kevo_tool
