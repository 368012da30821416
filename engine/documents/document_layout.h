// The size of a document page: the page's pixels at its resolution, in a unit that keeps every
// page box within the 3 to 14400 units a side that PDF readers accept (the point, 1/72 inch,
// unless the page is larger or smaller than that allows).
#pragma once

#include <algorithm>

#include "bitmap.h"
#include "row_sink.h"

namespace kevo_tool {

inline constexpr double SMALLEST_SIDE = 3;     // units
inline constexpr double LARGEST_SIDE = 14400;

struct PageLayout {
    double userUnit = 1;                     // points a unit
    double boxWidth = 0, boxHeight = 0;      // the page box, in units
    double imageWidth = 0, imageHeight = 0;  // the page's image, in units: its true size
};

// A page without a recorded resolution is laid out at the resolution the encoder assumes.
inline double pointsOf(int32_t pixels, int32_t dpi) {
    return static_cast<double>(pixels) * 72.0 / static_cast<double>(dpi > 0 ? dpi : DEFAULT_RESOLUTION);
}

// The unit is the point when both sides fit; else the one that brings the long side down to the
// largest or the short side up to the smallest. Only a page more than 4800 times as long as it
// is wide gets a box wider than its image (the short side at the smallest).
inline PageLayout pageLayout(const ImageShape& shape) {
    const double width = pointsOf(shape.width, shape.xResolution);
    const double height = pointsOf(shape.height, shape.yResolution);
    const double longSide = std::max(width, height), shortSide = std::min(width, height);
    PageLayout layout;
    if (longSide > LARGEST_SIDE) layout.userUnit = longSide / LARGEST_SIDE;
    else if (shortSide < SMALLEST_SIDE) layout.userUnit = std::max(shortSide / SMALLEST_SIDE, longSide / LARGEST_SIDE);
    layout.imageWidth = width / layout.userUnit;
    layout.imageHeight = height / layout.userUnit;
    layout.boxWidth = std::clamp(layout.imageWidth, SMALLEST_SIDE, LARGEST_SIDE);
    layout.boxHeight = std::clamp(layout.imageHeight, SMALLEST_SIDE, LARGEST_SIDE);
    return layout;
}

} // namespace kevo_tool
