// Whether a mode, with the changing elements it meets, is the one the rules of two-dimensional
// coding choose (pass if b2 < a1, else vertical if |b1 - a1| <= 3, else horizontal), so that
// the row encoder and a Group 4 encoder write it for the row's pixels; and whether it is one
// whose pixels are plain (no change out of order or outside the row). a0 is -1 at a row's start
// (the imaginary pixel), b1 and b2 at most lineBits; every test assumes the modes before it in
// the row were chosen. A pass is chosen only if the next mode puts its change right of b2, which
// a chosen next mode does.
#pragma once

#include <cstdint>

#include "rows/mode_symbols.h"

namespace kevo {

// A vertical mode that puts a1 there.
constexpr bool plainVertical(int32_t a0, int32_t a1, int32_t lineBits) { return a1 > a0 && a1 <= lineBits; }
constexpr bool chosenVertical(int32_t a0, int32_t a1, int32_t b2, int32_t lineBits) {
    return plainVertical(a0, a1, lineBits) && b2 >= a1;
}

// A pass to b2 (beyond a0 in every reference of changes).
constexpr bool chosenPass(int32_t b2, int32_t lineBits) { return b2 < lineBits; }

// chosenPass for a pass and chosenVertical for a vertical mode as one test, for a decoder that
// has at hand the new a0 `to` the mode gives (b2 for a pass, a1 = b1 + offset with b1 at most
// lineBits for a vertical mode) and b2 as the reference holds it (right of a0, possibly beyond
// lineBits): both are the rules' choice when a0 < to <= b2 and to <= lineBits (to < lineBits for
// a pass). Negative when the mode is not the rules' choice, so that the results of a row can be
// or-ed together.
constexpr int32_t passOrVerticalMisfit(bool pass, int32_t a0, int32_t to, int32_t b2, int32_t lineBits) {
    return (to - a0 - 1) | (b2 - to) | (lineBits - static_cast<int32_t>(pass) - to);
}
static_assert([] {
    for (int32_t lineBits = 1; lineBits <= 6; ++lineBits)
        for (int32_t a0 = -1; a0 < lineBits; ++a0)
            for (int32_t b1 = a0 + 1; b1 <= lineBits + 1; ++b1)
                for (int32_t b2 = b1; b2 <= lineBits + 2; ++b2) {
                    const int32_t clippedB1 = b1 < lineBits ? b1 : lineBits;
                    const int32_t clippedB2 = b2 < lineBits ? b2 : lineBits;
                    if ((passOrVerticalMisfit(true, a0, b2, b2, lineBits) >= 0) != chosenPass(clippedB2, lineBits))
                        return false;
                    for (int32_t offset = -MAX_VERTICAL_OFFSET; offset <= MAX_VERTICAL_OFFSET; ++offset)
                        if ((passOrVerticalMisfit(false, a0, clippedB1 + offset, b2, lineBits) >= 0) !=
                            chosenVertical(a0, clippedB1 + offset, clippedB2, lineBits))
                            return false;
                }
    return true;
}());

// A horizontal mode of runs r1, r2 from a0: each run holds a pixel but the first at a row's
// start (pixel 0 is 1) and the second at the edge.
constexpr bool plainHorizontal(int32_t a0, int32_t r1, int32_t r2, int32_t lineBits) {
    const int32_t a1 = (a0 < 0 ? 0 : a0) + r1;
    return (r1 > 0 || a0 < 0) && (r2 > 0 || a1 == lineBits) && a1 + r2 <= lineBits;
}
constexpr bool chosenHorizontal(int32_t a0, int32_t b1, int32_t b2, int32_t r1, int32_t r2, int32_t lineBits) {
    const int32_t a1 = (a0 < 0 ? 0 : a0) + r1;
    const int32_t offset = b1 - a1;
    return plainHorizontal(a0, r1, r2, lineBits) && b2 >= a1 &&
           (offset < -MAX_VERTICAL_OFFSET || offset > MAX_VERTICAL_OFFSET);
}

} // namespace kevo
