// The arithmetic decoder: finds the symbol whose share of the interval holds the stream's
// window, narrows the interval exactly as the encoder did, shifts in one bit per shift, and
// counts the symbol.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"

namespace kevo {

// Fills the window with the first 17 bits of the stream. STATUS_OK or STATUS_FILE_READ.
int32_t startDecoding(CoderState* state);

// Decodes one symbol of `model` into *symbol. STATUS_OK or STATUS_FILE_READ when the stream
// ends (or a read fails) before the bits the symbol needs (the model is then not updated).
int32_t decodeSymbol(CoderState* state, FrequencyModel* model, int32_t* symbol);

} // namespace kevo
