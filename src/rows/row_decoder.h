// The row decoder: rebuilds each row from its coded modes and run lengths against the previous
// row's ChangeList, keeps the row as a ChangeList for the next row and hands it out as a RunList.
//
// ChangeList: int32 entries in a block of CHANGE_LIST_ENTRIES. Entry 0 is CHANGE_START; then the
// start and end of every run of 1-bits, left to right (starts at odd, ends at even indices);
// then three CHANGE_END entries. Every entry between the sentinels lies in 0..lineBits and the
// entries never decrease, whatever the stream held.
//
// RunList: an int32 count n, then n int16 run lengths alternating colour 0, colour 1, ...,
// colour 0, each at least 0, summing to lineBits; n is at most lineBits + 2, so it always fits a
// buffer of runListBytes(lineBits).
#pragma once

#include <kevo/status.h>

#include <cstdint>

#include "coder/coder_state.h"
#include "support/cpu_features.h"

namespace kevo {

inline constexpr int32_t CHANGE_LIST_ENTRIES = 32768;
inline constexpr uint32_t CHANGE_LIST_BYTES = CHANGE_LIST_ENTRIES * 4;
inline constexpr int32_t CHANGE_START = -30000;
inline constexpr int32_t CHANGE_END = 30000;

// The sentinels bound every search only while positions stay below CHANGE_END, and the longest
// list (lineBits + 2 entries before the sentinels) must fit its block.
static_assert(MAX_WIDTH < CHANGE_END);
static_assert(MAX_WIDTH + 5 <= CHANGE_LIST_ENTRIES);

// Bytes of the RunList buffer for rows of lineBits pixels.
constexpr uint32_t runListBytes(int32_t lineBits) { return static_cast<uint32_t>(lineBits) * 2 + 8; }

// The list of the empty row, the reference of a file's first row.
inline void seedChangeList(int32_t* changes) {
    changes[0] = CHANGE_START;
    changes[1] = CHANGE_END;
    changes[2] = CHANGE_END;
    changes[3] = CHANGE_END;
}

// Decodes one run length into *length: make-up symbols (64..103) then one terminating symbol
// (0..63). A length beyond `limit` (no row can hold it) gives STATUS_BAD_STREAM; a stream that
// ends gives STATUS_FILE_READ.
int32_t decodeRunLength(CoderState* state, FrequencyModel* model, int32_t limit, int32_t* length);

// Decodes the next row into the RunList buffer `runList` (runListBytes(lineBits) bytes, at least
// 4-aligned) and, on success, exchanges the lists so that prevChanges holds this row.
// state->lineBits must be 0..MAX_WIDTH (else STATUS_BAD_DIMENSIONS). Returns STATUS_OK,
// STATUS_FILE_READ when the stream ends, or STATUS_BAD_STREAM when the row needs more modes or
// runs than its width allows or a run longer than the width; on failure the lists are not
// exchanged and runList is untouched.
int32_t decodeRow(CoderState* state, void* runList);

// decodeRow with the given build of its body (the baseline where the other does not run here).
int32_t decodeRowBuilt(CoderState* state, void* runList, CoderBuild build);

} // namespace kevo
