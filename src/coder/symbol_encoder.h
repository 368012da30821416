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
    const uint32_t total = cumFreq[0];
    const TotalReciprocal reciprocal = reciprocalOf(total);
    // cumFreq[rank] is below the total; cumFreq[rank - 1] is the total itself for rank 1.
    const Renormalised next = renormalise(low + divideCountBy(range * cumFreq[rank], reciprocal),
                                          low + divideBy(range * cumFreq[rank - 1], reciprocal));
    // The decided bits, the first followed by the follow bits owed, go out as one pattern; with
    // no decided bit the pattern is empty and the follow bits stay owed. No branch on either.
    const uint32_t n = next.decided;
    const uint32_t decidedMask = 0u - static_cast<uint32_t>(n != 0); // all ones when a bit is decided
    const uint32_t owed = e->followBits & decidedMask;
    if (owed + n <= MAX_PUT_BITS) [[likely]] {
        const uint32_t bits = next.decidedBits;
        const uint32_t first = ((bits << 1) >> n) & 1;           // bit n - 1; 0 when n = 0
        const uint32_t rest = bits & (((2u << n) >> 2) - 1);      // bits below it
        const uint32_t follow = (first ^ 1) * ((1u << owed) - 1);
        const uint32_t length = n + owed;
        const uint32_t pattern = ((first << length) >> 1) | ((follow << n) >> 1) | rest;
        if (!putBits(e->state, &e->writer, pattern, length)) return STATUS_FILE_WRITE;
    } else if (!putDecided(e->state, &e->writer, next.decidedBits, n, owed)) {
        return STATUS_FILE_WRITE;
    }
    e->low = next.low;
    e->high = next.high;
    e->followBits = (e->followBits & ~decidedMask) + next.straddles;
    countSymbol<Symbols>(model, rank);
    return STATUS_OK;
}

} // namespace kevo
