// KEVO rows to CCITT Group 4 code without pixels: the row decoder's modes and run lengths are
// written out as Group 4 code words as they are decoded. They are the ones a Group 4 encoder
// chooses for the same rows whenever the stream is one the row encoder wrote; a row whose modes
// are not (a stream of some other writer), or whose reference holds changes that are no change
// of colour, is written instead from its decoded changes, with the same choice of modes. Either
// way the code is what a Group 4 encoder makes of the decoded pixels.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"
#include "rows/g4_bits.h"
#include "support/cpu_features.h"

namespace kevo {

struct G4Rows {
    G4Bits bits;
    // Whether prevChanges holds only changes of colour (the list of every row that the row
    // encoder wrote does), or else the previous row's changes are in truth[truthSlot].
    bool referenceTrue;
    int32_t truthSlot;
    int32_t* truth[2];     // CHANGE_LIST_BYTES each, allocated at the first row that needs them
    int32_t fallbackRows;  // rows written from their changes rather than their modes
};

// Before the first row, with the code to go at `out`: the reference is the empty row; nothing
// allocated.
inline G4Rows startG4Rows(uint8_t* out) { return G4Rows{{out, 0, 0}, true, 0, {nullptr, nullptr}, 0}; }

// Frees what the rows allocated.
void releaseG4Rows(G4Rows* rows);

// Decodes the next row as decodeRow does (the lists exchanged on success; no RunList) and writes
// it as Group 4 code at rows->bits.out, which must have room for g4RowBitsBound(lineBits) bits.
// Returns what decodeRow returns, or STATUS_NO_MEMORY.
int32_t transcodeRowToG4(CoderState* state, G4Rows* rows);

// The same with the given build of its body.
int32_t transcodeRowToG4Built(CoderState* state, G4Rows* rows, CoderBuild build);

// Writes the row of changes `changes` against the reference row `reference` as a Group 4 encoder
// does: pass if b2 < a1, else vertical if |b1 - a1| <= 3, else horizontal. Both are ChangeLists
// of changes of colour (the reference may end with the empty run lineBits..lineBits).
void writeG4FromChanges(G4Bits* bits, const int32_t* reference, const int32_t* changes, int32_t lineBits);

} // namespace kevo
