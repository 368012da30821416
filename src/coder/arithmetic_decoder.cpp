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

int32_t decodeSymbol(CoderState* state, FrequencyModel* model, int32_t* symbol) {
    SymbolDecoder d = openSymbolDecoder(state);
    const int32_t status = decodeNext(&d, model, symbol);
    closeSymbolDecoder(d);
    return status;
}

} // namespace kevo
