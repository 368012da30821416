#include "coder/arithmetic_encoder.h"

#include <kevo/host_kernel.h>

#include "coder/bit_writer.h"

namespace kevo {

int32_t writeFullBlock(CoderState* state, BitWriter* w) {
    state->ioPos = w->pos;
    const int32_t status = flushBlock(state);
    w->pos = state->ioPos;
    return status;
}

int32_t encodeSymbol(CoderState* state, FrequencyModel* model, int32_t symbol) {
    const int32_t rank = model->symbolToIndex[symbol];
    const uint32_t* const cumFreq = model->cumFreq;
    uint32_t low = state->low;
    const uint32_t range = state->high - low;
    const uint32_t total = cumFreq[0];
    uint32_t high = low + range * cumFreq[rank - 1] / total;
    low = low + range * cumFreq[rank] / total;

    int32_t pending = state->pendingBits;
    BitWriter w = loadBitWriter(state);
    for (;;) {
        if (high <= CODE_HALF) {
            if (!emitWithFollowBits(state, &w, 0, &pending)) break;
        } else if (low >= CODE_HALF) {
            if (!emitWithFollowBits(state, &w, 1, &pending)) break;
            low -= CODE_HALF;
            high -= CODE_HALF;
        } else if (low >= CODE_QUARTER && high <= CODE_THREE_QUARTERS) {
            ++pending;
            low -= CODE_QUARTER;
            high -= CODE_QUARTER;
        } else {
            state->low = low;
            state->high = high;
            state->pendingBits = pending;
            storeBitWriter(state, w);
            updateModel(model, rank);
            return STATUS_OK;
        }
        low <<= 1;
        high <<= 1;
    }
    state->low = low;
    state->high = high;
    state->pendingBits = pending;
    storeBitWriter(state, w);
    return STATUS_FILE_WRITE;
}

int32_t finishEncoding(CoderState* state) {
    int32_t pending = state->pendingBits + 1;
    BitWriter w = loadBitWriter(state);
    bool written = emitWithFollowBits(state, &w, state->low >= CODE_QUARTER ? 1 : 0, &pending);
    for (int i = 0; written && i < 22; ++i) written = emitBit(state, &w, 0);
    state->pendingBits = pending;
    storeBitWriter(state, w);
    if (!written) return STATUS_FILE_WRITE;
    if (state->ioPos != 0) return flushBlock(state);
    return STATUS_OK;
}

} // namespace kevo
