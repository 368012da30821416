#include "coder/arithmetic_decoder.h"

#include "coder/bit_reader.h"

namespace kevo {

int32_t readNextBlock(CoderState* state, BitReader* r) {
    const int32_t status = refillBlock(state);
    r->pos = state->ioPos;
    r->count = state->ioCount;
    return status;
}

int32_t startDecoding(CoderState* state) {
    BitReader r = loadBitReader(state);
    uint32_t value = state->value;
    int32_t status = STATUS_OK;
    for (int i = 0; i < 17; ++i) {
        uint32_t bit;
        if (!takeBit(state, &r, &bit)) {
            status = STATUS_FILE_READ;
            break;
        }
        value = 2 * value + bit;
    }
    state->value = value;
    storeBitReader(state, r);
    return status;
}

int32_t decodeSymbol(CoderState* state, FrequencyModel* model, int32_t* symbol) {
    const uint32_t* const cumFreq = model->cumFreq;
    uint32_t low = state->low;
    uint32_t value = state->value;
    const uint32_t range = state->high - low;
    const uint32_t total = cumFreq[0];
    const uint32_t target = ((value - low + 1) * total - 1) / range;

    int32_t lo = 1;
    int32_t hi = model->symbolCount;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (cumFreq[mid] > target)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int32_t rank = lo;

    uint32_t high = low + cumFreq[rank - 1] * range / total;
    low = low + cumFreq[rank] * range / total;

    BitReader r = loadBitReader(state);
    int32_t status = STATUS_OK;
    for (;;) {
        if (low >= CODE_HALF) {
            value -= CODE_HALF;
            high -= CODE_HALF;
            low -= CODE_HALF;
        } else if (low >= CODE_QUARTER && high <= CODE_THREE_QUARTERS) {
            low -= CODE_QUARTER;
            high -= CODE_QUARTER;
            value -= CODE_QUARTER;
        } else if (high > CODE_HALF) {
            break;
        }
        low <<= 1;
        high <<= 1;
        uint32_t bit;
        if (!takeBit(state, &r, &bit)) {
            status = STATUS_FILE_READ;
            break;
        }
        value = 2 * value + bit;
    }
    state->low = low;
    state->high = high;
    state->value = value;
    storeBitReader(state, r);
    if (status != STATUS_OK) return status;
    *symbol = model->indexToSymbol[rank];
    updateModel(model, rank);
    return STATUS_OK;
}

} // namespace kevo
