// Helpers of the in-memory image and the choice of image writer.
#include "bitmap.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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

std::optional<int32_t> wholeDpi(double dpi) {
    dpi = std::round(dpi);
    if (!(dpi >= 1 && dpi <= 1e9)) return std::nullopt;
    return static_cast<int32_t>(dpi);
}

bool roundsAway(double dpi) { return std::fabs(dpi - std::round(dpi)) > 0.05; }

namespace {

// A value with up to four decimals, without trailing zeros: 203.2, 8000.
std::string decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

std::string both(double x, double y) { return x == y ? decimal(x) : decimal(x) + " x " + decimal(y); }

} // namespace

std::string roundedResolutionWarning(const RecordedResolution& r) {
    const std::string kept = both(std::round(r.xDpi), std::round(r.yDpi)) + " dpi";
    const std::string exact = both(r.xDpi, r.yDpi) + " dpi";
    const std::string given = std::string(r.unit) == "dpi" ? exact : both(r.x, r.y) + " " + r.unit + " (" + exact + ")";
    return "the resolution of " + given + " is no whole number of dpi; recorded as " + kept;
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
