// What every save sets up: the header written, the coding state with its reference row (all
// 0-bits for the first row) and the first output bit at the top of the first byte.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"
#include "filter/file_header.h"

namespace kevo {

inline constexpr int32_t SAVE_FLAGS = 0x8302; // binary, truncate, create, read and write
inline constexpr uint32_t SAVE_BUFFER_SIZE = 32768;

// STATUS_OK or STATUS_FILE_WRITE.
int32_t writeHeader(int32_t file, const FileHeader& header);

// On success *encoding is the state; on failure it is null, nothing is left allocated and the
// result is STATUS_NO_MEMORY.
int32_t setUpEncoding(CoderState** encoding, int32_t file, int32_t lineBits);

} // namespace kevo
