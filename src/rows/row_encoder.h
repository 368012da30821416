// The row encoder: codes one packed row against the reference row above it as a sequence of
// pass, vertical and horizontal modes, each mode and run-length symbol through the adaptive
// arithmetic encoder.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"
#include "support/cpu_features.h"

namespace kevo {

// Codes the lineBytes bytes of `row` against state->refLine, then copies the row into refLine as
// the reference of the next row. Returns STATUS_OK or, at once, the first failure of the
// arithmetic encoder (refLine then still holds the previous row).
int32_t encodeRow(CoderState* state, const uint8_t* row);

// encodeRow with the given build of its body (the baseline where the other does not run here).
int32_t encodeRowBuilt(CoderState* state, const uint8_t* row, CoderBuild build);

// encodeRowBuilt for the rest of a row whose modes up to a0 = `start` are coded already (those
// the row encoder chooses for `row`), a0's pixel of colour `startColour`; -1 for the whole row.
int32_t encodeRowFromBuilt(CoderState* state, const uint8_t* row, int32_t start, int32_t startColour,
                           CoderBuild build);

// Codes one run length with the model in slot `model` (WHITE_RUN_MODEL or BLACK_RUN_MODEL):
// make-up symbols of 2560 while at least 2624 remain, at most one other make-up symbol, then the
// terminating symbol.
int32_t encodeRunLength(CoderState* state, int32_t model, int32_t length);

} // namespace kevo
