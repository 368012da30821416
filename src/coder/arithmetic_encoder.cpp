#include "coder/arithmetic_encoder.h"

#include "coder/bit_writer.h"
#include "coder/renormalisation.h"
#include "coder/total_division.h"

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
    const uint32_t low = state->low;
    const uint32_t range = state->high - low;
    const uint32_t total = cumFreq[0];
    const Renormalised next = renormalise(low + divideByTotal(range * cumFreq[rank], total),
                                          low + divideByTotal(range * cumFreq[rank - 1], total));
    uint32_t followBits = static_cast<uint32_t>(state->pendingBits);
    if (next.decided != 0) {
        BitWriter w = loadBitWriter(state);
        const bool written = putDecided(state, &w, next.decidedBits, next.decided, followBits);
        storeBitWriter(state, w);
        if (!written) return STATUS_FILE_WRITE;
        followBits = 0;
    }
    state->low = next.low;
    state->high = next.high;
    state->pendingBits = static_cast<int32_t>(followBits + next.straddles);
    updateModel(model, rank);
    return STATUS_OK;
}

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
