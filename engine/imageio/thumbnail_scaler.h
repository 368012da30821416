// Bi-level rows scaled down to a grey picture by area averaging: every output pixel is the share
// of its area that black source pixels cover, so thin strokes fade to grey instead of vanishing.
#pragma once

#include <cstdint>
#include <vector>

#include "row_sink.h"

namespace kevo_tool {

// 8-bit grey pixels, rows top to bottom, 0 black and 255 white.
struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

struct ThumbnailShape {
    int32_t width = 0;
    int32_t height = 0;
};

// The size of a width x height page fitted into size x size pixels, aspect kept (each side at
// least 1); a page that fits already keeps its size.
ThumbnailShape thumbnailShape(int32_t width, int32_t height, int32_t size);

// Takes the packed rows of a page (1 = black) and makes its thumbnail of at most size x size
// pixels. The work per row is one pass over its bytes plus one over the output row; nothing is
// allocated after start().
class ThumbnailScaler final : public RowSink {
public:
    // bottomUp: the rows come bottom row first, and the picture is turned upright.
    ThumbnailScaler(int32_t size, bool bottomUp) : size_(size), bottomUp_(bottomUp) {}
    bool start(const ImageShape& shape) override;
    bool writeRow(const uint8_t* packedRow) override;
    bool finish() override;
    const GreyImage& image() const { return image_; }

private:
    void emitRow(const std::vector<uint64_t>& ink);

    int32_t size_;
    bool bottomUp_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rowsIn_ = 0;
    int32_t rowsOut_ = 0;
    // Lengths are counted in units where a source pixel is image.width wide (high) and an
    // output pixel width_ (height_): source column x covers [x * outWidth, (x + 1) * outWidth)
    // and output column c covers [c * width_, (c + 1) * width_), so every overlap is a whole
    // number and an output pixel's area is width_ * height_.
    std::vector<int32_t> column_;       // the output column where source column x starts
    std::vector<uint32_t> firstShare_;  // how much of source column x lies in that column
    std::vector<uint64_t> rowInk_;      // the current source row's black length per output column
    std::vector<uint64_t> ink_;         // the black area of the output row being filled
    std::vector<uint64_t> nextInk_;     // and of the one after it
    GreyImage image_;
};

} // namespace kevo_tool
