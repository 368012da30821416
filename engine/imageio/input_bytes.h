// Reading an input image: only as far as its header says (a netpbm image), or whole (TIFF and
// PNG, which need to seek); digested on the way; refused when the file changed while it was read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kevo_tool {

struct InputBytes {
    std::vector<uint8_t> bytes;        // what the reader needs, nothing past a netpbm image
    uint64_t size = 0;                 // the bytes read, those past the image included
    std::optional<std::string> sha256; // of the whole input, when it was read to its end
    bool moreImagesFollow = false;     // another netpbm image follows the first
    bool trailingData = false;         // other bytes than white space follow a netpbm image
};

// Reads `name` ("-" for standard input); throws ToolError. A regular file is read to its end,
// the bytes past a netpbm image only through the digest; standard input is left unread beyond a
// little look past the image, so that an endless stream is never held.
InputBytes readInput(const std::string& name);

// The size and modification time of a regular file, to see whether it changed while read.
struct FileStamp {
    bool regular = false;
    off_t size = 0;
    timespec modified{};
};
FileStamp stampOf(const std::string& path);
// Throws ToolError when the file at `path` is no longer as `before` found it.
void requireUnchanged(const FileStamp& before, const std::string& path);

} // namespace kevo_tool
