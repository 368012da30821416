// What every load sets up after the header: the decoding state with its two ChangeLists, the
// previous one seeded with the empty row, and the decoder primed.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"

namespace kevo {

// On success *decoding is the state; on failure it is null and nothing is left allocated
// (STATUS_NO_MEMORY, or STATUS_FILE_READ when the stream cannot prime the decoder).
int32_t setUpDecoding(CoderState** decoding, int32_t file, int32_t lineBits, uint32_t bufferSize);

} // namespace kevo
