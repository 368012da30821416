// The brightness of a colour, as the tool measures it for every grey or colour input (PNG and
// TIFF pictures, palettes): luma of the Rec. 601 weights, in the samples' own range; a
// translucent pixel's as if laid on white. The viewer's threshold takes the same rule.
#pragma once

namespace kevo_tool {

constexpr double luminance(double red, double green, double blue) {
    return 0.299 * red + 0.587 * green + 0.114 * blue;
}

// The brightness `value` (0..255) of a pixel of opacity `alpha` (0..255) laid on white.
constexpr double overWhite(double value, double alpha) {
    if (alpha == 255) return value;
    const double opacity = alpha / 255.0;
    return value * opacity + 255.0 * (1.0 - opacity);
}

} // namespace kevo_tool
