// The symbols the row coders exchange through the arithmetic coder: the nine coding modes and
// the run-length symbols, shared by the row encoder and the row decoder.
#pragma once

#include <cstdint>

#include "coder/coder_state.h"

namespace kevo {

// Coding modes. A vertical mode places a1 at b1 + VERTICAL_ZERO - symbol: symbol 1 puts a1 three
// pixels right of b1, 4 on b1, 7 three pixels left of it.
inline constexpr int32_t MODE_HORIZONTAL = 0;
inline constexpr int32_t MODE_VERTICAL_ZERO = 4;
inline constexpr int32_t MODE_PASS = 8;
inline constexpr int32_t MAX_VERTICAL_OFFSET = 3;

// The mode model for the history (prevMode, lastMode).
constexpr int32_t modeContext(int32_t prevMode, int32_t lastMode) { return prevMode * MODE_SYMBOLS + lastMode; }
static_assert(modeContext(INITIAL_MODE, INITIAL_MODE) == 40);

// Run-length symbols: 0..63 end a run length with their own value; 64..103 add
// (symbol - 63) * 64 and the run goes on.
inline constexpr int32_t MAX_TERMINATING = 63;
inline constexpr int32_t MAKEUP_UNIT = 64;
inline constexpr int32_t LARGEST_MAKEUP_SYMBOL = 103;
inline constexpr int32_t LARGEST_MAKEUP = (LARGEST_MAKEUP_SYMBOL - MAX_TERMINATING) * MAKEUP_UNIT; // 2560

// The model for the run lengths of a colour.
constexpr int32_t runModel(int32_t colour) { return colour ? BLACK_RUN_MODEL : WHITE_RUN_MODEL; }

} // namespace kevo
