// The symbols the row coders exchange through the arithmetic coder: the nine coding modes and
// the run-length symbols, shared by the row encoder and the row decoder; the models they use
// and the state that holds them.
#pragma once

#include <array>
#include <cstdint>

#include "coder/coder_state.h"

namespace kevo {

// Coding modes. A vertical mode places a1 at b1 + VERTICAL_ZERO - symbol: symbol 1 puts a1 three
// pixels right of b1, 4 on b1, 7 three pixels left of it.
inline constexpr int32_t MODE_HORIZONTAL = 0;
inline constexpr int32_t MODE_VERTICAL_ZERO = 4;
inline constexpr int32_t MODE_PASS = 8;
inline constexpr int32_t MAX_VERTICAL_OFFSET = 3;

// The history of a new state: both earlier modes are vertical 0.
inline constexpr int32_t INITIAL_MODE = MODE_VERTICAL_ZERO;

// Model slots: 0..80 for the modes, in the context of the last two modes; then the run lengths
// of each colour.
inline constexpr int32_t MODE_MODELS = 81;
inline constexpr int32_t WHITE_RUN_MODEL = 81; // run lengths of colour 0
inline constexpr int32_t BLACK_RUN_MODEL = 82; // run lengths of colour 1
inline constexpr int32_t MODEL_COUNT = 83;
static_assert(MODEL_COUNT <= MODEL_SLOTS);

// The mode model for the history (prevMode, lastMode).
constexpr int32_t modeContext(int32_t prevMode, int32_t lastMode) { return prevMode * MODE_SYMBOLS + lastMode; }
static_assert(modeContext(INITIAL_MODE, INITIAL_MODE) == 40);
static_assert(modeContext(MODE_SYMBOLS - 1, MODE_SYMBOLS - 1) == MODE_MODELS - 1);

// The context after `mode` follows the history of `context`: its last mode becomes the earlier
// one. A coder can so carry one value for the history; the table spares a division per mode.
inline constexpr std::array<uint8_t, MODE_MODELS> EARLIER_MODE_CONTEXT = [] {
    std::array<uint8_t, MODE_MODELS> table{};
    for (int32_t c = 0; c < MODE_MODELS; ++c) table[static_cast<size_t>(c)] = static_cast<uint8_t>(c % MODE_SYMBOLS * MODE_SYMBOLS);
    return table;
}();
constexpr int32_t nextModeContext(int32_t context, int32_t mode) {
    return EARLIER_MODE_CONTEXT[static_cast<size_t>(context)] + mode;
}
static_assert(nextModeContext(modeContext(2, 7), 5) == modeContext(7, 5));

// Run-length symbols: 0..63 end a run length with their own value; 64..103 add
// (symbol - 63) * 64 and the run goes on.
inline constexpr int32_t MAX_TERMINATING = 63;
inline constexpr int32_t MAKEUP_UNIT = 64;
inline constexpr int32_t LARGEST_MAKEUP_SYMBOL = 103;
inline constexpr int32_t LARGEST_MAKEUP = (LARGEST_MAKEUP_SYMBOL - MAX_TERMINATING) * MAKEUP_UNIT; // 2560
// Largest run length coded as one make-up symbol of LARGEST_MAKEUP and a terminating symbol.
inline constexpr int32_t LONGEST_SINGLE_MAKEUP_RUN = LARGEST_MAKEUP + MAX_TERMINATING; // 2623

// The model for the run lengths of a colour.
constexpr int32_t runModel(int32_t colour) { return colour ? BLACK_RUN_MODEL : WHITE_RUN_MODEL; }

// The models of a new state in the order they are set up: the mode models, then the run-length
// models of colour 1 and colour 0.
constexpr std::array<ModelSetup, MODEL_COUNT> makeRowModels() {
    std::array<ModelSetup, MODEL_COUNT> plan{};
    for (int32_t slot = 0; slot < MODE_MODELS; ++slot) plan[static_cast<size_t>(slot)] = {slot, MODE_SYMBOLS};
    plan[MODE_MODELS] = {BLACK_RUN_MODEL, RUN_SYMBOLS};
    plan[MODE_MODELS + 1] = {WHITE_RUN_MODEL, RUN_SYMBOLS};
    return plan;
}
inline constexpr std::array<ModelSetup, MODEL_COUNT> ROW_MODELS = makeRowModels();

// A coding state for the row coders: their models set up and the mode history started. Returns
// what createCoderState returns.
inline int32_t createRowState(CoderState** state, int32_t file, int32_t lineBits, uint32_t bufferSize) {
    const int32_t status = createCoderState(state, file, lineBits, bufferSize, ROW_MODELS);
    if (*state != nullptr) {
        (*state)->lastMode = INITIAL_MODE;
        (*state)->prevMode = INITIAL_MODE;
    }
    return status;
}

} // namespace kevo
