/*
 * Supplies fixed images with the symbols or bytes they code to, and works out the symbols of other
 * images pixel by pixel. The tables are built on the first call and shared by later ones. Other
 * images go as 0/1 pixels, which pixelsOf unpacks, through ReferenceEncoder::rows; it hands row
 * each row with the one above, and row picks the modes and run lengths that end up in pairs. The
 * mode history runs on from row to row, so rows must come in image order and a separate image
 * needs a new encoder.
 */
#include "support/known_rows.h"

#include <algorithm>
#include <cstdlib>

#include "coder/coder_state.h"
#include "rows/mode_symbols.h"

namespace testing_support {
namespace {

// Parentheses choose the count-and-value constructor; braces would mean a list of two bytes.
Bytes repeat(size_t count, uint8_t byte) { return Bytes(count, byte); }

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes joined(a.size() + b.size());
    // The inner copy returns the position just after a, which is where b has to start.
    std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), joined.begin()));
    return joined;
}

} // namespace

const std::vector<KnownRows>& knownRows() {
    // Six horizontal modes (symbol 0) each take one white and one black pixel, up to pixel 12. The
    // next changes, at 13, 14, 15 and 16, lie within 3 of the white reference's change at 16, so
    // they code as 7, 6, 5 and 4.
    static const std::vector<Pair> alternating = {
        {40, 0}, {81, 1}, {82, 1}, {36, 0}, {81, 1}, {82, 1}, {0, 0}, {81, 1}, {82, 1}, {0, 0}, {81, 1}, {82, 1},
        {0, 0},  {81, 1}, {82, 1}, {0, 0},  {81, 1}, {82, 1}, {0, 7}, {7, 6},  {69, 5}, {59, 4}};
    // The mode slots here work out as 9 * prevMode + lastMode, starting from 4 and 4: the first is
    // 40, and after a horizontal mode (0) the next is 36. Slot 81 takes white runs and 82 black
    // ones. A row of width 0 still codes one mode.
    static const std::vector<KnownRows> table = {
        {"white row", 16, {{0x00, 0x00}}, {{40, 4}}},
        {"black row", 16, {{0xFF, 0xFF}}, {{40, 0}, {81, 0}, {82, 16}}},
        {"black pixel 0", 16, {{0x80, 0x00}}, {{40, 0}, {81, 0}, {82, 1}, {36, 4}}},
        {"white pixel 0", 16, {{0x7F, 0xFF}}, {{40, 0}, {81, 1}, {82, 15}}},
        {"alternating", 16, {{0x55, 0x55}}, alternating},
        {"row equal to its reference", 16, {{0x38, 0x3C}, {0x38, 0x3C}},
         {{40, 0}, {81, 2}, {82, 3}, {36, 0}, {81, 5}, {82, 4}, {0, 4}, {4, 4}, {40, 4}, {40, 4}, {40, 4}, {40, 4}}},
        {"pass, then vertical at the edge", 16, {{0x60, 0x00}, {0x00, 0x00}},
         {{40, 0}, {81, 1}, {82, 2}, {36, 4}, {4, 8}, {44, 4}}},
        {"vertical left 3", 16, {{0x04, 0x00}, {0x20, 0x00}},
         {{40, 0}, {81, 5}, {82, 1}, {36, 4}, {4, 7}, {43, 7}, {70, 8}, {71, 4}}},
        {"vertical left 1", 16, {{0x04, 0x00}, {0x08, 0x00}},
         {{40, 0}, {81, 5}, {82, 1}, {36, 4}, {4, 5}, {41, 5}, {50, 4}}},
        {"vertical right 1 then horizontal", 16, {{0x04, 0x00}, {0x02, 0x00}},
         {{40, 0}, {81, 5}, {82, 1}, {36, 4}, {4, 3}, {39, 0}, {82, 1}, {81, 9}}},
        {"pass before vertical", 16, {{0x04, 0x00}, {0x01, 0x00}},
         {{40, 0}, {81, 5}, {82, 1}, {36, 4}, {4, 8}, {44, 0}, {81, 1}, {82, 1}, {72, 4}}},
        {"black, black, white", 16, {{0xFF, 0xFF}, {0xFF, 0xFF}, {0x00, 0x00}},
         {{40, 0}, {81, 0}, {82, 16}, {36, 4}, {4, 4}, {40, 0}, {81, 16}, {82, 0}}},
        {"long black run", 6000, {repeat(750, 0xFF)}, {{40, 0}, {81, 0}, {82, 103}, {82, 103}, {82, 76}, {82, 48}}},
        {"long white then black", 3000, {concat(repeat(328, 0x00), repeat(47, 0xFF))},
         {{40, 0}, {81, 103}, {81, 64}, {81, 0}, {82, 68}, {82, 56}}},
        {"padding 0", 12, {{0xFF, 0xF0}}, {{40, 0}, {81, 0}, {82, 12}}},
        {"padding 1", 12, {{0xFF, 0xFF}}, {{40, 0}, {81, 0}, {82, 12}}},
        {"black padding only", 12, {{0x00, 0x0F}}, {{40, 4}}},
        {"one pixel", 1, {{0x80}, {0x80}, {0x00}}, {{40, 5}, {41, 4}, {49, 4}, {40, 4}, {40, 3}}},
        {"width 0", 0, {{}, {}}, {{40, 4}, {40, 4}}},
    };
    return table;
}

const std::vector<KnownStream>& knownStreams() {
    static const std::vector<KnownStream> table = {
        {16, {{0x00, 0x00}}, {0x78, 0x00, 0x00}},
        {16, {{0xFF, 0xFF}, {0xFF, 0xFF}}, {0xFF, 0xF4, 0xE2, 0x00, 0x00}},
        {0, {{}, {}}, {0x8A, 0x00, 0x00}},
    };
    return table;
}

Pixels pixelsOf(int32_t width, const Bytes& packed) {
    Pixels row(static_cast<size_t>(width));
    // Pixel 9 is bit 6 of byte 1. The loop stops at width, so padding bits never reach the result.
    for (int32_t i = 0; i < width; ++i) row[static_cast<size_t>(i)] = (packed[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1;
    return row;
}

ReferenceEncoder::ReferenceEncoder() : prevMode(kevo::INITIAL_MODE), lastMode(kevo::INITIAL_MODE) {}

void ReferenceEncoder::mode(int32_t m) {
    // The slot must be taken before the history shifts: it depends on the two modes before this
    // one, not on m itself.
    pairs.push_back({kevo::modeContext(prevMode, lastMode), m});
    prevMode = lastMode;
    lastMode = m;
}

// A run of 6000 gives 103, 103, then 880 as 63 + 13 = 76 and 48. A run of exactly 2624 gives 103,
// 64 and 0: the terminating symbol is written even when nothing remains, since it ends the run.
void ReferenceEncoder::run(int32_t colour, int32_t n) {
    const int32_t slot = kevo::runModel(colour);
    for (; n >= 2624; n -= 2560) pairs.push_back({slot, 103});
    if (n >= 64) {
        pairs.push_back({slot, 63 + n / 64});
        n %= 64;
    }
    pairs.push_back({slot, n});
}

void ReferenceEncoder::horizontal(int32_t colour, int32_t first, int32_t second) {
    mode(kevo::MODE_HORIZONTAL);
    run(colour, first);
    run(colour ^ 1, second);
}

void ReferenceEncoder::row(const Pixels& cur, const Pixels& ref) {
    const int32_t width = static_cast<int32_t>(cur.size());
    auto change = [width](const Pixels& r, int32_t from, int32_t colour) {
        while (from < width && r[static_cast<size_t>(from)] == colour) ++from;
        return from;
    };
    // The row starts as if a white pixel stood before it, so a1 and b1 may be 0 when the first
    // pixel is black.
    int32_t a0 = 0;
    int32_t a1 = change(cur, 0, 0);
    int32_t b1 = change(ref, 0, 0);
    for (;;) {
        const int32_t b2 = b1 < width ? change(ref, b1, ref[static_cast<size_t>(b1)]) : width;
        // A pass needs b2 strictly left of a1. The pixel at b2 then still has the colour of the
        // current run, which simply goes on from there.
        if (b2 < a1) {
            mode(kevo::MODE_PASS);
            a0 = b2;
        } else if (std::abs(b1 - a1) <= 3) {
            mode(b1 - a1 + 4);
            a0 = a1;
        } else {
            const int32_t a2 = a1 == width ? width : change(cur, a1, cur[static_cast<size_t>(a1)]);
            // Only at the start of a row that begins black are a0 and a1 both 0. The first run is
            // then an empty white one, as in the "black row" entry: white 0, black 16.
            const int32_t colour = (a0 + a1 != 0 && cur[static_cast<size_t>(a0)]) ? 1 : 0;
            horizontal(colour, a1 - a0, a2 - a1);
            a0 = a2;
        }
        if (a0 >= width) return;
        const int32_t c = cur[static_cast<size_t>(a0)];
        a1 = change(cur, a0, c);
        // The inner call skips reference pixels of the opposite colour, whose run does not begin
        // to the right of a0; the outer one then finds where the next such run begins.
        b1 = change(ref, change(ref, a0, 1 - c), c);
    }
}

void ReferenceEncoder::rows(const std::vector<Pixels>& image) {
    Pixels ref(image.empty() ? 0 : image[0].size(), 0);
    for (const Pixels& r : image) {
        row(r, ref);
        ref = r;
    }
}

} // namespace testing_support
