// The brightness of a colour, as the tool measures it for every grey or colour input (PNG and
// TIFF pictures, palettes): luma of the Rec. 601 weights, in the samples' own range.
#pragma once

namespace kevo_tool {

constexpr double luminance(double red, double green, double blue) {
    return 0.299 * red + 0.587 * green + 0.114 * blue;
}

} // namespace kevo_tool
