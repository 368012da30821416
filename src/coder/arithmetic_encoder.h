// The arithmetic encoder: narrows the interval to a symbol's share of its model, shifts out
// every decided bit into the bit packer, and counts the symbol.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"

namespace kevo {

// Terminates the code: one decided bit with its follow bits, 22 zero bits, then writes every
// whole byte left in the buffer. Returns STATUS_OK or STATUS_FILE_WRITE.
int32_t finishEncoding(CoderState* state);

} // namespace kevo
