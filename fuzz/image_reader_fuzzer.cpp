// Any bytes as an input image of `kevo encode`: the readers of PBM, PGM and PAM, TIFF (and the
// plain Group 4 page's code) and PNG, chosen by the first bytes as the tool chooses them, each
// with and without a threshold. A
// reader may refuse the bytes (ToolError) or give an image; any other exception, a crash or a
// sanitizer report is a fault. An image must be what its reader promises: within the format's
// limits, its rows as long as its width says, and its page count 1 or more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bitmap.h"
#include "errors.h"
#include "image_reader.h"
#include "tiff_io.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "image reader: broken promise: %s\n", what);
    std::abort();
}

void readAll(const std::vector<uint8_t>& bytes, const kevo_tool::ReadSettings& settings) {
    try {
        const kevo_tool::Bitmap image = kevo_tool::readImage(bytes, settings);
        require(image.width >= 0 && image.width <= MAX_WIDTH, "width");
        require(image.height >= 0 && image.height <= MAX_HEIGHT, "height");
        require(image.bits.size() == image.rowBytes() * static_cast<size_t>(image.height), "rows");
        require(image.sourcePages >= 1, "pages");
    } catch (const kevo_tool::ToolError&) {
        // A refusal, with its message: what every reader may do with bad bytes.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    readAll(bytes, {});
    readAll(bytes, {1, 128});
    // The second page of a TIFF; every other image refuses it.
    readAll(bytes, {2, std::nullopt});
    try {
        require(kevo_tool::countPages(bytes) >= 1, "page count");
        // A plain Group 4 page's code, taken as it is (encode codes it without its pixels).
        if (kevo_tool::looksLikeTiff(bytes)) {
            const auto g4 = kevo_tool::readTiffG4(kevo_tool::ImageSource(bytes), 1);
            require(!g4 || (g4->image.width > 0 && g4->image.width <= MAX_WIDTH && g4->image.height > 0 &&
                            g4->image.height <= MAX_HEIGHT && g4->code.size() <= bytes.size()),
                    "a Group 4 page");
        }
    } catch (const kevo_tool::ToolError&) {
    }
    return 0;
}
