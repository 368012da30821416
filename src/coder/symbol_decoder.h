// The arithmetic decoder's registers and bit reader held in locals across many symbols: the row
// decoder opens one per row, decodes every symbol of the row in line, and closes it, so the
// coding state is read and written once per row instead of once per symbol.
#pragma once

#include <kevo/status.h>

#include "coder/bit_reader.h"
#include "coder/coder_state.h"
#include "coder/renormalisation.h"
#include "coder/total_division.h"

namespace kevo {

struct SymbolDecoder {
    CoderState* state;
    uint32_t low;
    uint32_t high;
    uint32_t window; // value - low: the stream's bits read so far, from the interval's bottom
    BitReader reader;
};

inline SymbolDecoder openSymbolDecoder(CoderState* state) {
    return {state, state->low, state->high, state->value - state->low, loadBitReader(state)};
}

inline void closeSymbolDecoder(const SymbolDecoder& d) {
    d.state->low = d.low;
    d.state->high = d.high;
    d.state->value = d.low + d.window;
    storeBitReader(d.state, d.reader);
}

// Decodes one symbol of `model` into *symbol and counts it. STATUS_OK, or STATUS_FILE_READ when
// the stream ends (or a read fails) before the bits the symbol needs; the model is then not
// updated. `Symbols` is the model's alphabet size when the caller knows it, else 0.
template <int32_t Symbols = 0>
[[gnu::always_inline]] inline int32_t decodeNext(SymbolDecoder* d, FrequencyModel* model, int32_t* symbol) {
    const uint32_t* const cumFreq = model->cumFreq;
    const uint32_t low = d->low;
    const uint32_t range = d->high - low;
    const uint32_t total = cumFreq[0];
    // The rank whose share of the interval holds the window is the lowest rank r with
    // cumFreq[r] <= ((window + 1) * total - 1) / range. Multiplied out, that is
    // cumFreq[r] * range < (window + 1) * total, which needs no division; both sides stay
    // below 2^32. The models keep their likeliest symbols at the lowest ranks, so the search
    // walks up from rank 1; the last rank, whose cumFreq is 0, always ends it.
    const uint32_t scaledValue = (d->window + 1) * total;
    const BoundDivisor divisor = boundDivisorOf(total);
    int32_t rank;
    uint32_t narrowedHigh;
    if (cumFreq[1] * range < scaledValue) {
        rank = 1; // the interval keeps its top: cumFreq[0] * range / total is the range
        narrowedHigh = d->high;
    } else {
        rank = 2;
        while (cumFreq[rank] * range >= scaledValue) ++rank;
        narrowedHigh = low + divideBound(cumFreq[rank - 1] * range, divisor);
    }
    const uint32_t below = divideBound(cumFreq[rank] * range, divisor); // the new low, from low
    const RenormalisedBounds next = renormaliseBounds(low + below, narrowedHigh);
    const uint32_t shifts = next.shifts;

    // The window follows low: it doubles and takes in one stream bit per shift.
    // The window stays below the new top (2^17), so 32 bits hold it; at most 17 shifts.
    uint32_t bits;
    if (!takeBits(d->state, &d->reader, shifts, &bits)) return STATUS_FILE_READ;
    d->window = ((d->window - below) << shifts) + bits;
    d->low = next.low;
    d->high = next.high;
    *symbol = model->indexToSymbol[rank];
    if (rank == 1)
        countFirstRank<Symbols>(model);
    else
        countSymbol<Symbols>(model, rank);
    return STATUS_OK;
}

} // namespace kevo
