/*
 * Primes the decoder by loading the reader into locals, taking 17 bits and storing it back even on
 * failure.
 */
#include "coder/arithmetic_decoder.h"

#include "coder/symbol_decoder.h"

namespace kevo {

int32_t startDecoding(CoderState* state) {
    BitReader r = loadBitReader(state);
    uint32_t bits = 0;
    const bool taken = takeBits(state, &r, 17, &bits);
    storeBitReader(state, r);
    if (!taken) return STATUS_FILE_READ;
    state->value = (state->value << 17) | bits;
    return STATUS_OK;
}


} // namespace kevo
