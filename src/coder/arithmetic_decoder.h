// The arithmetic decoder: finds the symbol whose share of the interval holds the stream's
// window, narrows the interval exactly as the encoder did, shifts in one bit per shift, and
// counts the symbol.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"

namespace kevo {

// Fills the window with the first 17 bits of the stream. STATUS_OK or STATUS_FILE_READ.
int32_t startDecoding(CoderState* state);

} // namespace kevo
