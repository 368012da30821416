// CCITT Group 4 code to KEVO rows without pixels: each row's code words are read into modes and
// run lengths against the previous row's changes, and when they are the modes the rules choose
// (g4_choice.h) they are coded with the arithmetic coder as the row encoder codes them. A row
// of other modes is painted, with the row above it, and coded by the row encoder, so that the
// file is always the one the pixels give. Code that is not plain Group 4 (a word that is no mode
// or run here, an end-of-line word, a mode that leaves the row, the code ending early) is
// refused: the host then decodes it by other means.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"
#include "support/cpu_features.h"

namespace kevo {

// Fills `buffer` with up to `capacity` more bytes of the code and tells how many in *count (0 at
// its end); returns STATUS_OK or a status that ends the call.
using G4Source = int32_t (*)(void* context, uint8_t* buffer, uint32_t capacity, uint32_t* count);

inline constexpr uint32_t G4_INPUT_BLOCK = 32768;

struct G4Input {
    G4Source source;
    void* context;
    uint8_t* block;     // G4_INPUT_BLOCK bytes
    uint32_t pos;       // the next byte of the block not yet in `bits`
    uint32_t count;     // bytes in the block
    bool ended;         // the source has given its last byte
    uint64_t bits;      // the next bits of the code, the first in the top place
    int32_t held;       // how many of them are the code's (0-bits follow past its end)
};

// What a save from Group 4 holds besides the coding state: the input, the two ChangeLists of
// the Group 4 rows, and a packed row for a row painted.
struct G4Save {
    G4Input input;
    int32_t* prevChanges;
    int32_t* curChanges;
    uint8_t* row;        // lineBytes bytes
    int32_t fallbackRows;
};

// Allocates what the save needs beside the state (state->refLine must be set up, as the save
// driver sets it up). On failure frees what it allocated and returns STATUS_NO_MEMORY.
int32_t createG4Save(G4Save* save, const CoderState* state, G4Source source, void* context);
void destroyG4Save(G4Save* save);

// Reads the next row of the code and codes it. STATUS_OK; STATUS_BAD_STREAM for code that is
// not plain Group 4; the source's failure; or the encoder's.
int32_t transcodeRowFromG4(CoderState* state, G4Save* save);

// The same with the given build of its body (and of the row encoder's, for a row painted).
int32_t transcodeRowFromG4Built(CoderState* state, G4Save* save, CoderBuild build);

} // namespace kevo
