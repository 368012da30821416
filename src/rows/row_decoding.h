// The row decoder's loop, shared by the decoder (which keeps only the rows) and the transcoder
// to Group 4 (which also watches every mode with the changing elements it was decoded against):
// one row's modes and run lengths decoded into the ChangeList curChanges against prevChanges.
// Included only by those two.
#pragma once

#include <kevo/status.h>

#include <cstdint>

#include "coder/symbol_decoder.h"
#include "rows/mode_symbols.h"
#include "rows/row_decoder.h"

namespace kevo {

// A run length from its run-length symbols, each given by `next` (a status, the symbol in
// *symbol): make-up symbols add (symbol - 63) * 64 and the run goes on, a terminating symbol
// adds its value and ends it; at most `limit`. Shared by the row decoder and the reader of
// Group 4 code.
template <typename NextSymbol>
[[gnu::always_inline]] inline int32_t accumulateRunLength(NextSymbol&& next, int32_t limit, int32_t* length) {
    int32_t total = 0;
    for (;;) {
        int32_t symbol;
        const int32_t status = next(&symbol);
        if (status != STATUS_OK) return status;
        if (symbol <= MAX_TERMINATING) {
            total += symbol;
            break;
        }
        total += (symbol - MAX_TERMINATING) * MAKEUP_UNIT;
        // An encoder never lets the make-up part pass the run it codes, so a sum beyond the
        // row is damage; stopping here also bounds a stream of endless make-up symbols.
        if (total > limit) return STATUS_BAD_STREAM;
    }
    if (total > limit) return STATUS_BAD_STREAM;
    *length = total;
    return STATUS_OK;
}

[[gnu::always_inline]] inline int32_t decodeRunLengthWith(SymbolDecoder* decoder, FrequencyModel* model, int32_t limit,
                                                         int32_t* length) {
    const auto next = [&](int32_t* symbol) __attribute__((always_inline)) {
        return decodeNext<RUN_SYMBOLS>(decoder, model, symbol);
    };
    return accumulateRunLength(next, limit, length);
}

// Adds the run of 1-bits s..e to the list ending at *w when `ones` is 1 (s lies at or after the
// last entry): joined to the previous run when it starts where that one ended, else appended.
// With `ones` 0 the stores land behind the list's end, where the next run or the end sentinels
// overwrite them. No branch on `ones`, which the stream makes unpredictable. False when an
// appended run would not fit a row of lineBits pixels.
[[gnu::always_inline]] inline bool addRun(int32_t* cur, int32_t* w, int32_t lineBits, int32_t ones, int32_t s,
                                          int32_t e) {
    const int32_t join = ones & static_cast<int32_t>(cur[*w - 1] == s);
    const int32_t append = ones & (join ^ 1);
    if (append && *w > lineBits) [[unlikely]] return false;
    const int32_t at = *w - join;
    cur[at] = join ? e : s;
    cur[at + 1] = e;
    *w += 2 * append;
    return true;
}

// What the plain decoder watches: nothing.
struct NoModeWatch {
    static constexpr bool WATCHES = false;
    void horizontal(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
    void reference(int32_t, int32_t, int32_t, int32_t) {}
};

// Decodes one row into state->curChanges (entries 1..*written - 1 on success, the end sentinels
// not yet stored) and keeps the mode history. A watch whose WATCHES is true is shown, before the
// decoder clips anything, every horizontal mode as (a0, colour, b1, b2, r1, r2), b1 and b2 at
// most lineBits, r1 and r2 the run lengths as decoded; and every pass or vertical mode as
// (mode, a0, to, b2): `to` the new a0 the mode gives (b2 for a pass, b1 + offset for a vertical
// mode with b1 at most lineBits), b2 the reference's entry after b1 as it is (right of a0, an end
// sentinel at the latest). a0 is -1 at the row's start. Returns what decodeRow returns.
template <typename Watch>
[[gnu::always_inline]] inline int32_t decodeModes(CoderState* state, Watch& watch, int32_t* written) {
    const int32_t lineBits = state->lineBits;
    if (lineBits < 0 || lineBits > MAX_WIDTH) return STATUS_BAD_DIMENSIONS;
    int32_t* const prev = state->prevChanges;
    int32_t* const cur = state->curChanges;
    FrequencyModel* const models = state->models;
    int32_t context = modeContext(state->prevMode, state->lastMode);

    int32_t a0 = -1;
    int32_t colour = 0;
    const int32_t* pb = prev + 1;
    int32_t w = 1;
    // Every mode after a row's first moves a0 right, so a row written by the encoder takes at
    // most lineBits + 1 modes and lineBits + 2 run lengths (w ends as the RunList count).
    int32_t modesLeft = lineBits + 1;
    int32_t status = STATUS_OK;
    SymbolDecoder decoder = openSymbolDecoder(state);
    cur[0] = CHANGE_START;

    // b1: the first change of the previous row strictly right of a0 to the colour opposite the
    // current one. Walk back from where the last search stopped (the start sentinel ends the
    // walk), then forward to the first entry right of a0 (an end sentinel at the latest), then
    // to a start (odd index) for colour 0 or an end (even) for colour 1.
    const auto findB1 = [&] {
        while (*pb > a0) --pb;
        do ++pb;
        while (*pb <= a0);
        pb += ((pb - prev) & 1) == colour;
    };
    const auto clipped = [lineBits](int32_t position) { return position < lineBits ? position : lineBits; };

    do {
        if (modesLeft == 0) {
            status = STATUS_BAD_STREAM;
            break;
        }
        --modesLeft;
        int32_t mode;
        status = decodeNext<MODE_SYMBOLS>(&decoder, &models[context], &mode);
        if (status != STATUS_OK) break;
        context = nextModeContext(context, mode);

        if (mode == MODE_HORIZONTAL) {
            // Both run lengths, a0's colour first, through one decoding site.
            int32_t lengths[2];
            for (int32_t i = 0; i < 2 && status == STATUS_OK; ++i)
                status = decodeRunLengthWith(&decoder, &models[runModel(colour ^ i)], lineBits, &lengths[i]);
            if (status != STATUS_OK) break;
            int32_t r1 = lengths[0];
            int32_t r2 = lengths[1];
            if constexpr (Watch::WATCHES) {
                findB1();
                watch.horizontal(a0, colour, clipped(pb[0]), clipped(pb[1]), r1, r2);
            }
            if (a0 < 0) a0 = 0;
            if (r1 > lineBits - a0) r1 = lineBits - a0;
            if (!addRun(cur, &w, lineBits, colour, a0, a0 + r1)) {
                status = STATUS_BAD_STREAM;
                break;
            }
            a0 += r1;
            if (r2 > lineBits - a0) r2 = lineBits - a0;
            if (!addRun(cur, &w, lineBits, colour ^ 1, a0, a0 + r2)) {
                status = STATUS_BAD_STREAM;
                break;
            }
            a0 += r2;
            continue;
        }

        findB1();
        const int32_t b1 = clipped(*pb);
        const int32_t from = a0 < 0 ? 0 : a0;

        // The new a0: b2 (the entry after b1) for a pass, a1 for a vertical mode; held inside
        // the row and never left of a0, whatever the offset says. Written without branches on
        // the mode and the colour, which the stream makes unpredictable.
        const bool pass = mode == MODE_PASS;
        int32_t to = pass ? pb[1] : b1 + MODE_VERTICAL_ZERO - mode;
        if constexpr (Watch::WATCHES) watch.reference(mode, a0, to, pb[1]);
        pb += pass ? 1 : 0;
        to = to < from ? from : to;
        to = to > lineBits ? lineBits : to;

        // With colour 1 the pixels from..to are a run of 1-bits.
        if (!addRun(cur, &w, lineBits, colour, from, to)) {
            status = STATUS_BAD_STREAM;
            break;
        }
        colour ^= pass ? 0 : 1;
        a0 = to;
    } while (a0 < lineBits);

    closeSymbolDecoder(decoder);
    state->prevMode = context / MODE_SYMBOLS;
    state->lastMode = context % MODE_SYMBOLS;
    *written = w;
    return status;
}

// The end sentinels after the w - 1 entries of a decoded row.
inline void endChangeList(int32_t* changes, int32_t w) {
    changes[w] = CHANGE_END;
    changes[w + 1] = CHANGE_END;
    changes[w + 2] = CHANGE_END;
}

} // namespace kevo
