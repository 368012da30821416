// A coding state that writes to a new in-memory file, set up the way a save sets it up: the
// reference row all 0-bits (with the byte before it), the first output bit into the top of the
// first byte. For the coder and row tests, which code symbols and rows without the entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coder/coder_state.h"

namespace testing_support {

struct EncodingState {
    kevo::CoderState* state = nullptr;
    int32_t file = -1;
    std::string name;

    // `withReferenceRow` false: no reference row is allocated (symbols only, no rows).
    EncodingState(std::string fileName, int32_t lineBits, uint32_t bufferSize = 32768, bool withReferenceRow = true);
    ~EncodingState();
    EncodingState(const EncodingState&) = delete;
    EncodingState& operator=(const EncodingState&) = delete;

    std::vector<uint8_t> refLine() const;
    // Terminates the code (the status goes to the test's failures) and gives the whole stream.
    std::vector<uint8_t> finish();
};

} // namespace testing_support
