// The brightness of a colour, as the tool measures it for every grey or colour input (PNG and
// TIFF pictures, palettes): luma of the Rec. 601 weights, in the samples' own range; a
// translucent pixel's as if laid on white. The viewer's threshold takes the same rule.
#pragma once

namespace kevo_tool {

constexpr double luminance(double red, double green, double blue) {
    return 0.299 * red + 0.587 * green + 0.114 * blue;
}

// A brightness or channel `value` (0..255) of a pixel of `opacity` (0..1) laid on white; an opaque
// pixel's is the value itself.
constexpr double overWhite(double value, double opacity) { return value * opacity + 255.0 * (1.0 - opacity); }

} // namespace kevo_tool
