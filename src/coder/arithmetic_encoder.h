// The arithmetic encoder: narrows the interval to a symbol's share of its model, shifts out
// every decided bit into the bit packer, and counts the symbol.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"

namespace kevo {

// Codes `symbol` (0..symbolCount-1) with `model`. Returns STATUS_OK or STATUS_FILE_WRITE when
// a full block could not be written (the model is then not updated).
int32_t encodeSymbol(CoderState* state, FrequencyModel* model, int32_t symbol);

// Terminates the code: one decided bit with its follow bits, 22 zero bits, then writes every
// whole byte left in the buffer. Returns STATUS_OK or STATUS_FILE_WRITE.
int32_t finishEncoding(CoderState* state);

} // namespace kevo
