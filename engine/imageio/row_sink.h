// Where decoded rows go: an image writer that takes one packed row at a time, so a decode never
// holds the whole picture in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bitmap.h"

namespace kevo_tool {

struct ImageShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0; // dots per inch; 0 when unknown
    int32_t yResolution = 0;
    int32_t orientation = 0; // 2: the rows are stored bottom-up (the first is the page's last)
    // The page's colours where a row's bit is 0 (paper) and 1 (ink: the colour shown as black).
    Colour paper = WHITE;
    Colour ink = BLACK;
    bool blackOnWhite() const { return paper == WHITE && ink == BLACK; }
};

class RowSink {
public:
    virtual ~RowSink() = default;
    // Each returns false on failure and leaves the reason in error().
    virtual bool start(const ImageShape& shape) = 0;
    virtual bool writeRow(const uint8_t* packedRow) = 0; // 1 = black, rows top to bottom
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

enum class ImageFormat { Pbm, Tiff, Png };

const char* formatName(ImageFormat format);
// Creates the writer of the given format, writing to path.
std::unique_ptr<RowSink> makeSink(ImageFormat format, const std::string& path);

std::unique_ptr<RowSink> makePbmSink(const std::string& path);
std::unique_ptr<RowSink> makeTiffSink(const std::string& path);
std::unique_ptr<RowSink> makePngSink(const std::string& path);

} // namespace kevo_tool
