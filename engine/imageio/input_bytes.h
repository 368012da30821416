// Reading an input image: only as far as its header says (a netpbm image); a file of any other
// kind (TIFF, PNG) is kept open for its reader, which reads only what the image needs, and only
// a stream is held whole; digested on the way; refused when the file changed while it was read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image_source.h"

namespace kevo_tool {

// The size and modification time of a regular file, to see whether it changed while read.
struct FileStamp {
    bool regular = false;
    off_t size = 0;
    timespec modified{};
};

struct InputBytes {
    std::vector<uint8_t> bytes;        // a netpbm image, a stream's content, or a file's first bytes
    std::shared_ptr<const int> file;   // the open file that the reader reads, when it is not `bytes`
    uint64_t size = 0;                 // the bytes read, those past the image included
    std::optional<std::string> sha256; // of the whole input, when it was read to its end
    bool moreImagesFollow = false;     // another netpbm image follows the first
    bool trailingData = false;         // other bytes than white space follow a netpbm image
    FileStamp stamp;                   // of the file when it was opened

    // Where the reader takes the image from: the file, else the bytes (which must stay).
    ImageSource source() const;
};

// Reads `name` ("-" for standard input); throws ToolError. A regular file is read to its end,
// the bytes past a netpbm image (and all of a file of another kind) only through the digest;
// standard input is left unread beyond a little look past the image, so that an endless stream
// is never held. A reader of the file's source calls requireUnchanged(stamp) when done.
InputBytes readInput(const std::string& name);

FileStamp stampOf(const std::string& path);
// Throws ToolError when the file at `path` is no longer as `before` found it.
void requireUnchanged(const FileStamp& before, const std::string& path);

} // namespace kevo_tool
