#include "rows/row_encoder.h"

#include <kevo/status.h>

#include <bit>
#include <cstring>

#include "support/byte_order.h"
#include "coder/symbol_encoder.h"
#include "rows/row_encoding.h"
#include "rows/mode_symbols.h"
#include "rows/run_scanner.h"
#include "support/cpu_features.h"

namespace kevo {
namespace {

inline int32_t pixel(const uint8_t* row, int32_t position) {
    return (row[position >> 3] >> (7 - (position & 7))) & 1;
}

// The number of pixels of `colour` from `position` on, stopped at `lineBits`.
inline int32_t run(const uint8_t* row, int32_t position, int32_t colour, int32_t lineBits) {
    const uint8_t* cursor = row + (position >> 3);
    return scanRun(&cursor, position, lineBits, runTable(colour));
}

// b1 and b2 for a real pixel a0 of colour `colour`: b1 is the first change of the reference
// row strictly right of a0 to the other colour (a pixel of the other colour after one of
// a0's), b2 the next change after it, either of them lineBits if there is none. Most of the
// time both lie within the native word from a0's byte, which shows them at once; otherwise the
// runs are scanned.
[[gnu::always_inline]] inline void referenceChanges(const uint8_t* ref, int32_t a0, int32_t colour, int32_t lineBits,
                                                    int32_t* b1, int32_t* b2) {
    int32_t from = a0; // where the runs are scanned from when the word does not show b1
    if (((lineBits - 1) >> 3) - (a0 >> 3) >= NATIVE_BYTES - 1) { // the word's bytes lie in the row
        constexpr int32_t TOP = NATIVE_BITS - 1;
        const int32_t shift = a0 & 7;
        // Bit TOP - i of `here` is pixel a0 + i, of `next` pixel a0 + i + 1; of `changes` a
        // change at a0 + i + 1.
        const auto here = static_cast<NativeWord>(loadBigEndianNative(ref + (a0 >> 3)) << shift);
        const auto next = static_cast<NativeWord>(here << 1);
        const NativeWord changes = here ^ next;
        const NativeWord toOther = changes & (colour ? here : next);
        const int32_t lastIndex = TOP - 1 - shift;       // both pixels of a change in the word
        const bool windowReachesEdge = a0 + lastIndex + 1 >= lineBits;
        const int32_t i = std::countl_zero(static_cast<NativeWord>(toOther | 1)); // TOP when there is none
        if (i <= lastIndex) {
            const int32_t first = a0 + i + 1;
            if (first >= lineBits) {
                *b1 = *b2 = lineBits;
                return;
            }
            *b1 = first;
            const auto later = static_cast<NativeWord>((changes << i) << 1); // the changes after b1
            const int32_t j = i + 1 + std::countl_zero(static_cast<NativeWord>(later | 1));
            if (j <= lastIndex) {
                const int32_t second = a0 + j + 1;
                *b2 = second < lineBits ? second : lineBits;
            } else {
                *b2 = windowReachesEdge ? lineBits : first + run(ref, first, 1 - colour, lineBits);
            }
            return;
        }
        if (windowReachesEdge) {
            *b1 = *b2 = lineBits;
            return;
        }
        // No change to the other colour up to the word's last pixel: the runs from there find
        // the same b1 (from a0 they would first cross the word again).
        from = a0 + TOP - shift;
    }
    const int32_t x = from + run(ref, from, 1 - colour, lineBits);
    *b1 = x + run(ref, x, colour, lineBits);
    *b2 = *b1 < lineBits ? *b1 + run(ref, *b1, 1 - colour, lineBits) : lineBits;
}

// The modes of one row from a0 = `start` on (-1: the row's start), coded through the encoder
// held in locals. Each turn codes one mode through a single coding site, then for a horizontal
// mode its two run lengths; the mode history stays in locals and goes back to the state at the
// end (or at a failure).
[[gnu::always_inline]] inline int32_t encodeModes(SymbolEncoder* encoder, const uint8_t* row, int32_t start,
                                                  int32_t startColour) {
    CoderState* const state = encoder->state;
    const int32_t lineBits = state->lineBits;
    const uint8_t* const ref = state->refLine;
    FrequencyModel* const models = state->models;
    int32_t context = modeContext(state->prevMode, state->lastMode);

    // The row starts at an imaginary colour-0 pixel: a1 and b1 are the first 1-bits of their
    // rows, pixel 0 included (the run of 0-bits from pixel 0 is then empty; an empty row reads
    // nothing). Later on a0 is a real pixel of the colour `colour`.
    int32_t a0 = 0;
    int32_t a1 = 0;
    int32_t b1 = 0;
    int32_t b2 = 0;
    // The colour of a0's pixel (0 for the imaginary one), followed rather than read: a vertical
    // mode puts a0 on a1, where the colour changes; a pass puts it before a1 and a horizontal
    // mode on a2, where it is the same again.
    int32_t colour = 0;
    if (start < 0) {
        a1 = run(row, 0, 0, lineBits);
        b1 = run(ref, 0, 0, lineBits);
        b2 = b1 < lineBits ? b1 + run(ref, b1, pixel(ref, b1), lineBits) : lineBits;
    } else {
        a0 = start;
        colour = startColour;
        a1 = a0 + run(row, a0, colour, lineBits);
        referenceChanges(ref, a0, colour, lineBits, &b1, &b2);
    }
    int32_t status = STATUS_OK;

    for (;;) {
        int32_t mode = MODE_HORIZONTAL;
        if (b2 < a1) {
            mode = MODE_PASS;
        } else if (b1 - a1 >= -MAX_VERTICAL_OFFSET && b1 - a1 <= MAX_VERTICAL_OFFSET) {
            mode = b1 - a1 + MODE_VERTICAL_ZERO;
        }
        status = encodeNext<MODE_SYMBOLS>(encoder, &models[context], mode);
        if (status != STATUS_OK) break;
        context = nextModeContext(context, mode);

        if (mode == MODE_PASS) {
            a0 = b2;
        } else if (mode != MODE_HORIZONTAL) {
            a0 = a1;
            colour ^= 1;
        } else {
            const int32_t a2 = a1 == lineBits ? a1 : a1 + run(row, a1, colour ^ 1, lineBits);
            // The first run has the colour of a0; at the start of a row that is the imaginary
            // colour 0, even when pixel 0 is 1 (a0 + a1 == 0, a first run of length 0).
            // Both runs through one coding site.
            const int32_t lengths[2] = {a1 - a0, a2 - a1};
#pragma GCC unroll 1
            for (int32_t k = 0; k < 2 && status == STATUS_OK; ++k)
                status = encodeRunLengthWith(encoder, &models[runModel(colour ^ k)], lengths[k]);
            if (status != STATUS_OK) break;
            a0 = a2;
        }

        if (a0 >= lineBits) break;

        // Next changing elements: a1 ends a0's run; b1 is the first change to the other colour in
        // the reference row strictly right of a0.
        a1 = a0 + run(row, a0, colour, lineBits);
        referenceChanges(ref, a0, colour, lineBits, &b1, &b2);
    }

    state->prevMode = context / MODE_SYMBOLS;
    state->lastMode = context % MODE_SYMBOLS;
    return status;
}

// Codes the row from a0 = `start` on, then keeps it as the reference.
[[gnu::always_inline]] inline int32_t encodeRowWith(CoderState* state, const uint8_t* row, int32_t start = -1,
                                                    int32_t startColour = 0) {
    SymbolEncoder encoder = openSymbolEncoder(state);
    const int32_t status = encodeModes(&encoder, row, start, startColour);
    closeSymbolEncoder(encoder);
    if (status != STATUS_OK) return status;
    if (state->lineBytes > 0) std::memcpy(state->refLine, row, static_cast<size_t>(state->lineBytes));
    return STATUS_OK;
}

// The same, built for the shift features.
KEVO_SHIFT_FEATURES int32_t encodeRowWithShiftFeatures(CoderState* state, const uint8_t* row) {
    return encodeRowWith(state, row);
}

KEVO_SHIFT_FEATURES int32_t encodeRowFromWithShiftFeatures(CoderState* state, const uint8_t* row, int32_t start,
                                                            int32_t startColour) {
    return encodeRowWith(state, row, start, startColour);
}

} // namespace

int32_t encodeRowFromBuilt(CoderState* state, const uint8_t* row, int32_t start, int32_t startColour,
                           CoderBuild build) {
    if (start < 0) return encodeRowBuilt(state, row, build);
    if (build == CoderBuild::SHIFT_FEATURES && SHIFT_FEATURES_BUILT && shiftFeaturesRun())
        return encodeRowFromWithShiftFeatures(state, row, start, startColour);
    return encodeRowWith(state, row, start, startColour);
}

int32_t encodeRunLength(CoderState* state, int32_t model, int32_t length) {
    SymbolEncoder encoder = openSymbolEncoder(state);
    const int32_t status = encodeRunLengthWith(&encoder, &state->models[model], length);
    closeSymbolEncoder(encoder);
    return status;
}

int32_t encodeRowBuilt(CoderState* state, const uint8_t* row, CoderBuild build) {
    if (build == CoderBuild::SHIFT_FEATURES && SHIFT_FEATURES_BUILT && shiftFeaturesRun())
        return encodeRowWithShiftFeatures(state, row);
    return encodeRowWith(state, row);
}

int32_t encodeRow(CoderState* state, const uint8_t* row) { return encodeRowBuilt(state, row, CoderBuild::SHIFT_FEATURES); }

} // namespace kevo
