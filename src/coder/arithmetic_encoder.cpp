#include "coder/arithmetic_encoder.h"

#include "coder/symbol_encoder.h"

namespace kevo {

int32_t finishEncoding(CoderState* state) {
    // One more decided bit selects a value inside the final interval; the zero bits behind it
    // carry it into whole bytes for the decoder's 17-bit window.
    BitWriter w = loadBitWriter(state);
    const uint32_t bit = state->low >= CODE_QUARTER ? 1 : 0;
    bool written = putDecided(state, &w, bit, 1, static_cast<uint32_t>(state->pendingBits) + 1);
    if (written) written = putBits(state, &w, 0, 22);
    storeBitWriter(state, w);
    state->pendingBits = 0;
    if (!written) return STATUS_FILE_WRITE;
    if (state->ioPos != 0) return flushBlock(state);
    return STATUS_OK;
}

} // namespace kevo
