// Where an image reader takes its bytes from: memory, or a file open for reading, read at the
// offsets the reader asks for (pread), so that a large TIFF or PNG is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kevo_tool {

class ImageSource {
public:
    // The bytes, which must outlive the source.
    explicit ImageSource(const std::vector<uint8_t>& bytes);
    // A file open for reading, of `size` bytes; the source keeps it open as long as any copy lives.
    ImageSource(std::shared_ptr<const int> fd, uint64_t size);

    uint64_t size() const { return size_; }
    // Up to `count` bytes from `offset` into `out`: fewer only at the end. Throws ToolError when
    // the file cannot be read.
    size_t read(uint64_t offset, void* out, size_t count) const;
    // The first bytes (up to 4096; all of a shorter file): enough to tell the format.
    const std::vector<uint8_t>& head() const { return head_; }
    // Everything, in memory: the bytes themselves, or the file read whole.
    std::vector<uint8_t> whole() const;

private:
    const std::vector<uint8_t>* bytes_ = nullptr;
    std::shared_ptr<const int> fd_;
    uint64_t size_ = 0;
    std::vector<uint8_t> head_;
};

} // namespace kevo_tool
