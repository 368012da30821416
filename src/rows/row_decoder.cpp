#include "rows/row_decoder.h"

#include "rows/row_decoding.h"
#include "support/cpu_features.h"

namespace kevo {

int32_t decodeRunLength(CoderState* state, FrequencyModel* model, int32_t limit, int32_t* length) {
    SymbolDecoder decoder = openSymbolDecoder(state);
    const int32_t status = decodeRunLengthWith(&decoder, model, limit, length);
    closeSymbolDecoder(decoder);
    return status;
}

namespace {

[[gnu::always_inline]] inline int32_t decodeRowWith(CoderState* state, void* runList) {
    NoModeWatch watch;
    int32_t w = 0;
    const int32_t status = decodeModes(state, watch, &w);
    if (status != STATUS_OK) return status;
    int32_t* const cur = state->curChanges;
    endChangeList(cur, w);

    // Lengths of the runs between the changes; every entry lies in 0..lineBits.
    int32_t* const count = static_cast<int32_t*>(runList);
    *count = w;
    int16_t* const runs = reinterpret_cast<int16_t*>(count + 1);
    int32_t last = 0;
    for (int32_t j = 1; j < w; ++j) {
        runs[j - 1] = static_cast<int16_t>(cur[j] - last);
        last = cur[j];
    }
    runs[w - 1] = static_cast<int16_t>(state->lineBits - last);

    state->curChanges = state->prevChanges;
    state->prevChanges = cur;
    return STATUS_OK;
}

// The same, built for the shift features.
KEVO_SHIFT_FEATURES int32_t decodeRowWithShiftFeatures(CoderState* state, void* runList) {
    return decodeRowWith(state, runList);
}

} // namespace

int32_t decodeRowBuilt(CoderState* state, void* runList, CoderBuild build) {
    if (build == CoderBuild::SHIFT_FEATURES && SHIFT_FEATURES_BUILT && shiftFeaturesRun())
        return decodeRowWithShiftFeatures(state, runList);
    return decodeRowWith(state, runList);
}

int32_t decodeRow(CoderState* state, void* runList) { return decodeRowBuilt(state, runList, CoderBuild::SHIFT_FEATURES); }

} // namespace kevo
