// SHA-256 digests of the files a report names, so that a later audit can tell whether their
// bytes changed (the format itself holds no checksum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kevo_tool {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const uint8_t* bytes, size_t count);
    // The digest as lowercase hexadecimal; the object is spent.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of a file's bytes, or nothing when it is not a regular file (a device, a FIFO) or
// cannot be read.
std::optional<std::string> sha256OfFile(const std::string& path);

// A report's facts of a file: its size (left alone when it is not a regular file) and digest.
void describeFile(const std::string& path, uint64_t& bytes, std::optional<std::string>& sha256);

} // namespace kevo_tool
