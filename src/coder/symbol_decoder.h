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

// The window is value - low: the stream's bits read so far, from the interval's bottom; it stays
// below 2^17. Where registers hold 64 bits it shares the reader's word: the window in the top 17
// bits and the bits read ahead below it (`held` counts only those), so that one shift per symbol
// moves both.
inline constexpr uint32_t WINDOW_BITS = 17;
inline constexpr bool SHARED_WINDOW = WIDE_REGISTERS;

struct SymbolDecoder {
    CoderState* state;
    uint32_t low;
    uint32_t high;
    uint32_t window; // where the window is a word of its own
    BitReader reader;
};

inline SymbolDecoder openSymbolDecoder(CoderState* state) {
    SymbolDecoder d{state, state->low, state->high, state->value - state->low, loadBitReader(state)};
    if constexpr (SHARED_WINDOW)
        d.reader.bits = (NativeWord{d.window} << (NATIVE_BITS - WINDOW_BITS)) | (d.reader.bits >> WINDOW_BITS);
    return d;
}

inline void closeSymbolDecoder(SymbolDecoder d) {
    if constexpr (SHARED_WINDOW) {
        d.window = static_cast<uint32_t>(d.reader.bits >> (NATIVE_BITS - WINDOW_BITS));
        d.reader.bits = static_cast<NativeWord>(d.reader.bits << WINDOW_BITS);
    }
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
    const uint32_t window =
        SHARED_WINDOW ? static_cast<uint32_t>(d->reader.bits >> (NATIVE_BITS - WINDOW_BITS)) : d->window;
    const uint32_t scaledValue = (window + 1) * total;
    const BoundDivisor divisor = boundDivisorOf(total);
    int32_t rank;
    uint32_t narrowedHigh;
    if (cumFreq[1] * range < scaledValue) {
        rank = 1; // the interval keeps its top: cumFreq[0] * range / total is the range
        narrowedHigh = d->high;
    } else {
        rank = 2;
        while (cumFreq[rank] * range >= scaledValue) ++rank;
        narrowedHigh = low + divideCountBound(cumFreq[rank - 1] * range, divisor);
    }
    const uint32_t below = divideCountBound(cumFreq[rank] * range, divisor); // the new low, from low
    const RenormalisedBounds next = renormaliseBounds(low + below, narrowedHigh);
    const uint32_t shifts = next.shifts;

    // The window follows low: it doubles and takes in one stream bit per shift.
    // The window stays below the new top (2^17), so 32 bits hold it; at most 17 shifts.
    if constexpr (SHARED_WINDOW) {
        // One shift of the shared word drops `below` from the window and brings the bits in.
        if (d->reader.held < shifts) [[unlikely]] {
            if (!topUp<WINDOW_BITS>(d->state, &d->reader, shifts)) return STATUS_FILE_READ;
        }
        const NativeWord lowered = d->reader.bits - (NativeWord{below} << (NATIVE_BITS - WINDOW_BITS));
        d->reader.bits = static_cast<NativeWord>(lowered << shifts);
        d->reader.held -= shifts;
    } else {
        uint32_t bits;
        if (!takeBits(d->state, &d->reader, shifts, &bits)) return STATUS_FILE_READ;
        d->window = ((window - below) << shifts) + bits;
    }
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
