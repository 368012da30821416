// What the row encoder and the transcoder from Group 4 share: a run length coded as its
// run-length symbols through an encoder held in locals. Included only by those two.
#pragma once

#include <kevo/status.h>

#include <cstdint>

#include "coder/symbol_encoder.h"
#include "rows/mode_symbols.h"

namespace kevo {

// Codes a run length as make-up symbols of 2560 while more than 2623 is left, at most one other
// make-up symbol, and a terminating symbol: one symbol per turn through a single coding site.
[[gnu::always_inline]] inline int32_t encodeRunLengthWith(SymbolEncoder* encoder, FrequencyModel* runs, int32_t length) {
    int32_t n = length;
    for (;;) {
        int32_t symbol;
        if (n > LONGEST_SINGLE_MAKEUP_RUN) {
            symbol = LARGEST_MAKEUP_SYMBOL;
            n -= LARGEST_MAKEUP;
        } else if (n >= MAKEUP_UNIT) {
            symbol = MAX_TERMINATING + n / MAKEUP_UNIT;
            n %= MAKEUP_UNIT;
        } else {
            symbol = n;
            n = -1; // done after this one
        }
        const int32_t status = encodeNext<RUN_SYMBOLS>(encoder, runs, symbol);
        if (status != STATUS_OK || n < 0) return status;
    }
}

} // namespace kevo
