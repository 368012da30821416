/*
 * Opens a file through the host kernel, builds a coder state that writes to it and, if asked,
 * gives that state a zeroed reference row. finish() ends the code and reads the bytes back by
 * name, and the destructor destroys the state before closing its file.
 */
#include "support/encoding_state.h"

#include <kevo/host_kernel.h>
#include <kevo/status.h>

#include <gtest/gtest.h>

#include <cstring>

#include "coder/arithmetic_encoder.h"
#include "rows/mode_symbols.h"
#include "support/instrumented_kernel.h"

namespace testing_support {

EncodingState::EncodingState(std::string fileName, int32_t lineBits, uint32_t bufferSize, bool withReferenceRow)
    : name(std::move(fileName)) {
    file = hostOpen(name.c_str(), HOST_OPEN_BINARY | HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE,
                    HOST_PERMISSION_WRITE);
    EXPECT_GE(file, 0);
    EXPECT_EQ(kevo::createRowState(&state, file, lineBits, bufferSize), STATUS_OK);
    // A failed EXPECT does not stop the constructor, so a missing state has to end it here.
    if (state == nullptr) return;
    state->bitMask = 0x80;
    if (!withReferenceRow) return;
    // With lineBytes 4 the block has 5 bytes and refLine starts at the second, so refLine[-1] is a
    // valid zero.
    const size_t bytes = static_cast<size_t>(state->lineBytes) + 1;
    state->refLineBlock = static_cast<uint8_t*>(hostAllocate(static_cast<uint32_t>(bytes)));
    std::memset(state->refLineBlock, 0, bytes);
    state->refLine = state->refLineBlock + 1;
}

EncodingState::~EncodingState() {
    if (state) kevo::destroyCoderState(state);
    if (file >= 0) hostClose(file);
}

std::vector<uint8_t> EncodingState::refLine() const {
    return std::vector<uint8_t>(state->refLine, state->refLine + state->lineBytes);
}

std::vector<uint8_t> EncodingState::finish() {
    EXPECT_EQ(kevo::finishEncoding(state), STATUS_OK);
    return kernel::file(name).value_or(std::vector<uint8_t>{});
}

} // namespace testing_support
