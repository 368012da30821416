// The one-at-a-time coding operations of reference_coder.h, on the module's in-line coders.
#include "support/reference_coder.h"

#include <kevo/status.h>

#include "coder/symbol_decoder.h"
#include "coder/symbol_encoder.h"

namespace kevo {

int32_t encodeSymbol(CoderState* state, FrequencyModel* model, int32_t symbol) {
    SymbolEncoder e = openSymbolEncoder(state);
    const int32_t status = encodeNext(&e, model, symbol);
    // The coder is closed on failure as well, before the status goes back to the caller.
    closeSymbolEncoder(e);
    return status;
}

int32_t decodeSymbol(CoderState* state, FrequencyModel* model, int32_t* symbol) {
    SymbolDecoder d = openSymbolDecoder(state);
    const int32_t status = decodeNext(&d, model, symbol);
    closeSymbolDecoder(d);
    return status;
}

// bitMask marks the place of the next bit and reaches 0 after the eighth. From an empty byte, 1,
// 0, 1 and five 0 bits store 0xA0; until the eighth bit arrives the byte waits in bitByte, outside
// the buffer.
int32_t putBit(CoderState* state, int bit) {
    if (bit) state->bitByte |= state->bitMask;
    state->bitMask >>= 1;
    if (state->bitMask != 0) return STATUS_OK;
    if (state->ioPos >= state->bufferSize && state->ioPos != 0) {
        if (flushBlock(state) != STATUS_OK) return STATUS_FILE_WRITE;
    }
    state->ioBuffer[state->ioPos++] = state->bitByte;
    state->bitByte = 0;
    state->bitMask = 0x80;
    return STATUS_OK;
}

// Here bitMask marks the bit taken last, so it moves before the read, and a mask of 1 or 0 loads
// the next byte. On failure *bit is left unset.
int32_t getBit(CoderState* state, int* bit) {
    state->bitMask >>= 1;
    if (state->bitMask == 0) {
        if (state->ioPos >= state->ioCount && refillBlock(state) != STATUS_OK) return STATUS_FILE_READ;
        state->bitByte = state->ioBuffer[state->ioPos++];
        state->bitMask = 0x80;
    }
    *bit = (state->bitByte & state->bitMask) != 0;
    return STATUS_OK;
}

} // namespace kevo
