// The arithmetic encoder's registers and bit packer held in locals across many symbols: the row
// encoder opens one per row, codes every symbol of the row in line, and closes it, so the
// coding state is read and written once per row instead of once per symbol.
#pragma once

#include <kevo/status.h>

#include "coder/bit_writer.h"
#include "coder/coder_state.h"
#include "coder/renormalisation.h"
#include "coder/total_division.h"

namespace kevo {

struct SymbolEncoder {
    CoderState* state;
    uint32_t low;
    uint32_t high;
    uint32_t followBits;
    BitWriter writer;
};

inline SymbolEncoder openSymbolEncoder(CoderState* state) {
    return {state, state->low, state->high, static_cast<uint32_t>(state->pendingBits), loadBitWriter(state)};
}

inline void closeSymbolEncoder(const SymbolEncoder& e) {
    e.state->low = e.low;
    e.state->high = e.high;
    e.state->pendingBits = static_cast<int32_t>(e.followBits);
    storeBitWriter(e.state, e.writer);
}

// Codes `symbol` with `model`: narrows the interval to the symbol's share, emits the decided
// bits with the follow bits owed, and counts the symbol. STATUS_OK, or STATUS_FILE_WRITE when a
// full block could not be written (the model is then not updated). `Symbols` is the model's
// alphabet size when the caller knows it, else 0.
template <int32_t Symbols = 0>
[[gnu::always_inline]] inline int32_t encodeNext(SymbolEncoder* e, FrequencyModel* model, int32_t symbol) {
    const int32_t rank = model->symbolToIndex[symbol];
    const uint32_t* const cumFreq = model->cumFreq;
    const uint32_t low = e->low;
    const uint32_t range = e->high - low;
    const BoundDivisor divisor = boundDivisorOf(cumFreq[0]);
    // cumFreq[rank] is below the total; cumFreq[rank - 1] is the total itself for rank 1.
    const Renormalised next = renormalise(low + divideBound(range * cumFreq[rank], divisor),
                                          low + divideBound(range * cumFreq[rank - 1], divisor));
    // The decided bits, the first followed by the follow bits owed, go out as one pattern; with
    // no decided bit the pattern is empty and the follow bits stay owed. The first bit f is
    // followed by `owed` copies of 1 - f: as numbers, f 00..0 rest is (f rest) + (2^owed - 1)
    // * 2^(n-1) when f is 1, and 0 11..1 rest is the same sum when f is 0, so one addition
    // puts the follow bits in, without looking at f.
    const uint32_t n = next.decided;
    const uint32_t decidedMask = 0u - static_cast<uint32_t>(n != 0); // all ones when a bit is decided
    const uint32_t owed = e->followBits & decidedMask; // masked: a branch here mispredicts often
    const uint32_t length = n + owed;
    if (length <= MAX_PUT_BITS && hasWordRoom(e->writer)) [[likely]] {
        // The store cannot fail, so the model is counted first: its loads and stores need not
        // wait behind the output's.
        countSymbol<Symbols>(model, rank);
        putBitsWithRoom(&e->writer, next.decidedBits + ((((1u << owed) - 1) << n) >> 1), length);
    } else {
        if (n != 0 && !putDecided(e->state, &e->writer, next.decidedBits, n, owed)) return STATUS_FILE_WRITE;
        countSymbol<Symbols>(model, rank);
    }
    e->low = next.low;
    e->high = next.high;
    e->followBits = e->followBits - owed + next.straddles;
    return STATUS_OK;
}

} // namespace kevo
