// The thumbnail's area-averaging scaler.
#include "thumbnail_scaler.h"

#include <algorithm>

namespace kevo_tool {

ThumbnailShape thumbnailShape(int32_t width, int32_t height, int32_t size) {
    const int64_t longer = std::max(width, height);
    if (longer <= size) return {width, height};
    auto scaled = [&](int64_t side) {
        return static_cast<int32_t>(std::max<int64_t>(1, (side * size + longer / 2) / longer));
    };
    return {scaled(width), scaled(height)};
}

bool ThumbnailScaler::start(const ImageShape& shape) {
    if (shape.width <= 0 || shape.height <= 0) {
        error_ = "an empty image (" + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                 ") has no thumbnail";
        return false;
    }
    width_ = shape.width;
    height_ = shape.height;
    const ThumbnailShape out = thumbnailShape(width_, height_, size_);
    image_.width = out.width;
    image_.height = out.height;
    image_.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 255);
    column_.resize(static_cast<size_t>(width_));
    firstShare_.resize(static_cast<size_t>(width_));
    const int64_t w = width_, ow = out.width;
    for (int64_t x = 0; x < w; ++x) {
        const int64_t begin = x * ow, column = begin / w;
        column_[static_cast<size_t>(x)] = static_cast<int32_t>(column);
        firstShare_[static_cast<size_t>(x)] = static_cast<uint32_t>(std::min(begin + ow, (column + 1) * w) - begin);
    }
    // One slot more than the row: a source column that ends exactly at the right edge gives the
    // (empty) rest of its length to it.
    rowInk_.assign(static_cast<size_t>(ow) + 1, 0);
    ink_.assign(static_cast<size_t>(ow), 0);
    nextInk_.assign(static_cast<size_t>(ow), 0);
    rowsIn_ = rowsOut_ = 0;
    return true;
}

void ThumbnailScaler::emitRow(const std::vector<uint64_t>& ink) {
    const uint64_t area = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
    const int32_t y = bottomUp_ ? image_.height - 1 - rowsOut_ : rowsOut_;
    uint8_t* out = image_.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image_.width);
    for (size_t c = 0; c < ink.size(); ++c) out[c] = static_cast<uint8_t>(255 - (ink[c] * 255 + area / 2) / area);
    ++rowsOut_;
}

bool ThumbnailScaler::writeRow(const uint8_t* packedRow) {
    if (rowsIn_ >= height_) {
        error_ = "more rows than the image holds";
        return false;
    }
    const int64_t h = height_, oh = image_.height;
    const int64_t begin = rowsIn_ * oh, row = begin / h;
    // The output rows before the one this source row starts in are complete.
    while (rowsOut_ < row) {
        emitRow(ink_);
        std::swap(ink_, nextInk_);
        std::fill(nextInk_.begin(), nextInk_.end(), 0);
    }
    ++rowsIn_;

    const auto ow = static_cast<uint32_t>(image_.width);
    bool anyInk = false;
    std::fill(rowInk_.begin(), rowInk_.end(), 0);
    const size_t bytes = (static_cast<size_t>(width_) + 7) / 8;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned bits = packedRow[i];
        if (bits == 0) continue;
        anyInk = true;
        const size_t first = i * 8;
        const size_t last = std::min<size_t>(first + 8, static_cast<size_t>(width_));
        for (size_t x = first; x < last; ++x, bits <<= 1) {
            if ((bits & 0x80) == 0) continue;
            const auto column = static_cast<size_t>(column_[x]);
            rowInk_[column] += firstShare_[x];
            rowInk_[column + 1] += ow - firstShare_[x];
        }
    }
    if (!anyInk) return true;
    const auto firstShare = static_cast<uint64_t>(std::min(begin + oh, (row + 1) * h) - begin);
    const auto rest = static_cast<uint64_t>(oh) - firstShare;
    for (size_t c = 0; c < ink_.size(); ++c) {
        ink_[c] += rowInk_[c] * firstShare;
        nextInk_[c] += rowInk_[c] * rest;
    }
    return true;
}

bool ThumbnailScaler::finish() {
    if (rowsIn_ != height_) {
        error_ = "the image ended after " + std::to_string(rowsIn_) + " of " + std::to_string(height_) + " rows";
        return false;
    }
    while (rowsOut_ < image_.height) {
        emitRow(ink_);
        std::swap(ink_, nextInk_);
    }
    return true;
}

} // namespace kevo_tool
