// Helpers of the in-memory image and the choice of image writer.
#include "bitmap.h"

#include "row_sink.h"

namespace kevo_tool {

void requireStorableSize(int64_t width, int64_t height) {
    if (width > MAX_WIDTH || height > MAX_HEIGHT)
        throw ToolError("image is " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels; a KEVO file holds at most " + std::to_string(MAX_WIDTH) + " pixels a row and " +
                        std::to_string(MAX_HEIGHT) + " rows");
}

void invertBits(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

const char* formatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Pbm: return "pbm";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Png: return "png";
    }
    return "?";
}

std::unique_ptr<RowSink> makeSink(ImageFormat format, const std::string& path) {
    switch (format) {
    case ImageFormat::Tiff: return makeTiffSink(path);
    case ImageFormat::Png: return makePngSink(path);
    case ImageFormat::Pbm: break;
    }
    return makePbmSink(path);
}

} // namespace kevo_tool
