#include "coder/arithmetic_decoder.h"

#include "coder/bit_reader.h"
#include "coder/renormalisation.h"
#include "coder/total_division.h"

namespace kevo {
namespace {

// The rank whose share of the interval holds the window: the lowest rank r with
// cumFreq[r] <= ((value - low + 1) * total - 1) / range. Multiplied out, that is
// cumFreq[r] * range < (value - low + 1) * total, which needs no division; both sides stay
// below 2^32. The counts fall strictly with the rank, so the ranks before r are exactly those
// where the test fails; the search halves the candidates without branching on the data.
[[gnu::always_inline]] inline int32_t findRank(const uint32_t* cumFreq, int32_t symbolCount, uint32_t range,
                                               uint32_t scaledValue) {
    if (cumFreq[1] * range < scaledValue) return 1;
    const uint32_t* first = cumFreq + 2;
    int32_t length = symbolCount - 1;
    while (length > 1) {
        const int32_t half = length / 2;
        first = first[half - 1] * range >= scaledValue ? first + half : first;
        length -= half;
    }
    return static_cast<int32_t>(first - cumFreq) + (*first * range >= scaledValue ? 1 : 0);
}

} // namespace

int32_t readNextBlock(CoderState* state, BitReader* r) {
    const int32_t status = refillBlock(state);
    r->pos = state->ioPos;
    r->count = state->ioCount;
    return status;
}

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
    const uint32_t* const cumFreq = model->cumFreq;
    const uint32_t low = state->low;
    const uint32_t range = state->high - low;
    const uint32_t total = cumFreq[0];
    const uint32_t offset = state->value - low;
    const int32_t rank = findRank(cumFreq, model->symbolCount, range, (offset + 1) * total);

    const uint32_t narrowedLow = low + divideByTotal(cumFreq[rank] * range, total);
    const uint32_t narrowedHigh = low + divideByTotal(cumFreq[rank - 1] * range, total);
    const Renormalised next = renormalise(narrowedLow, narrowedHigh);
    const uint32_t shifts = next.decided + next.straddles;

    // The window moves with low: value - low doubles and takes in one stream bit per shift.
    uint64_t window = static_cast<uint64_t>(state->value - narrowedLow) << shifts;
    if (shifts != 0) {
        BitReader r = loadBitReader(state);
        uint32_t bits = 0;
        bool taken;
        if (shifts <= 25) {
            taken = takeBits(state, &r, shifts, &bits);
        } else {
            uint32_t tail = 0;
            taken = takeBits(state, &r, shifts - 16, &bits) && takeBits(state, &r, 16, &tail);
            bits = (bits << 16) | tail;
        }
        storeBitReader(state, r);
        if (!taken) return STATUS_FILE_READ;
        window += bits;
    }
    state->low = next.low;
    state->high = next.high;
    state->value = next.low + static_cast<uint32_t>(window);
    *symbol = model->indexToSymbol[rank];
    updateModel(model, rank);
    return STATUS_OK;
}

} // namespace kevo
