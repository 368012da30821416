// Helpers of the coder tests: states on in-memory files, random symbol sequences over the 83
// models of a state, and a plain reference encoder built from putBit.
#pragma once

#include <gtest/gtest.h>

#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/reference_coder.h"
#include "coder/arithmetic_decoder.h"
#include "coder/arithmetic_encoder.h"
#include "coder/coder_state.h"
#include "rows/mode_symbols.h"
#include "support/instrumented_kernel.h"
#include "support/kernel_test.h"

namespace coder_test {

// The buffer size of a save.
inline constexpr uint32_t SAVE_BUFFER = 32768;

struct StateDeleter {
    void operator()(kevo::CoderState* state) const {
        if (state) kevo::destroyCoderState(state);
    }
};
using StatePtr = std::unique_ptr<kevo::CoderState, StateDeleter>;

// Every test starts on an empty kernel and must leave no block, handle or kernel error behind.
class CoderTest : public testing_support::KernelTest {
protected:
    // A new state on `handle`; for writing, bitMask is set as the save driver does.
    static StatePtr makeState(int32_t handle, uint32_t bufferSize, bool writing) {
        kevo::CoderState* state = nullptr;
        EXPECT_EQ(kevo::createRowState(&state, handle, 8, bufferSize), STATUS_OK);
        if (state && writing) state->bitMask = 0x80;
        return StatePtr(state);
    }

    // A writing state on a new file named `name`.
    StatePtr makeEncoder(const std::string& name, uint32_t bufferSize) {
        return makeState(openForWrite(name), bufferSize, true);
    }
    // A reading state on a file holding `bytes`.
    StatePtr makeDecoder(const std::string& name, std::vector<uint8_t> bytes, uint32_t bufferSize) {
        return makeState(openForRead(name, std::move(bytes)), bufferSize, false);
    }

    static std::vector<uint8_t> fileBytes(const std::string& name) { return kernel::file(name).value(); }
};

// One coded symbol: the model slot and the symbol.
struct Coded {
    int32_t slot;
    int32_t symbol;
};

// A sequence like the row coders produce: mostly mode symbols from a few skewed contexts, a
// share of run-length symbols, and now and then any slot and symbol at all, so that ranks move
// and models are halved.
inline std::vector<Coded> randomSequence(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    std::geometric_distribution<int32_t> skewed(0.45);
    std::geometric_distribution<int32_t> runs(0.08);
    std::uniform_int_distribution<int32_t> percent(0, 99);
    std::uniform_int_distribution<int32_t> anySlot(0, kevo::MODEL_COUNT - 1);
    const int32_t hotSlots[] = {40, 40, 40, 36, 44, 4, 13, 0};
    std::vector<Coded> sequence;
    sequence.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int32_t roll = percent(rng);
        Coded c{};
        if (roll < 5) {
            c.slot = anySlot(rng);
        } else if (roll < 25) {
            c.slot = (roll & 1) ? kevo::WHITE_RUN_MODEL : kevo::BLACK_RUN_MODEL;
        } else {
            c.slot = hotSlots[static_cast<size_t>(roll) % std::size(hotSlots)];
        }
        const int32_t n = c.slot < kevo::MODE_MODELS ? kevo::MODE_SYMBOLS : kevo::RUN_SYMBOLS;
        if (roll < 5)
            c.symbol = std::uniform_int_distribution<int32_t>(0, n - 1)(rng);
        else if (n == kevo::MODE_SYMBOLS)
            c.symbol = (4 + skewed(rng)) % n;
        else
            c.symbol = runs(rng) % n;
        sequence.push_back(c);
    }
    return sequence;
}

// The coder registers after one symbol.
struct Registers {
    uint32_t low;
    uint32_t high;
    friend bool operator==(const Registers&, const Registers&) = default;
};

// The encoder written the plain way, one putBit per bit, on a state of its own; counts the
// shifts K and can record every renormalisation step.
struct ReferenceEncoder {
    struct Step {
        uint32_t low;
        uint32_t high;
        int32_t pendingBits;
    };

    kevo::CoderState* state;
    int64_t shifts = 0;
    std::vector<Step>* trace = nullptr; // the interval after narrowing and after every step

    bool emitWithFollowBits(int bit) {
        if (kevo::putBit(state, bit) != STATUS_OK) return false;
        for (; state->pendingBits > 0; --state->pendingBits)
            if (kevo::putBit(state, !bit) != STATUS_OK) return false;
        return true;
    }

    void record() {
        if (trace) trace->push_back({state->low, state->high, state->pendingBits});
    }

    bool encode(int32_t slot, int32_t symbol) {
        kevo::FrequencyModel* model = &state->models[slot];
        const int32_t rank = model->symbolToIndex[symbol];
        const uint32_t range = state->high - state->low;
        const uint32_t total = model->cumFreq[0];
        state->high = state->low + range * model->cumFreq[rank - 1] / total;
        state->low = state->low + range * model->cumFreq[rank] / total;
        record();
        for (;;) {
            if (state->high <= kevo::CODE_HALF) {
                if (!emitWithFollowBits(0)) return false;
            } else if (state->low >= kevo::CODE_HALF) {
                if (!emitWithFollowBits(1)) return false;
                state->low -= kevo::CODE_HALF;
                state->high -= kevo::CODE_HALF;
            } else if (state->low >= kevo::CODE_QUARTER && state->high <= kevo::CODE_HALF + kevo::CODE_QUARTER) {
                ++state->pendingBits;
                state->low -= kevo::CODE_QUARTER;
                state->high -= kevo::CODE_QUARTER;
            } else {
                break;
            }
            state->low *= 2;
            state->high *= 2;
            ++shifts;
            record();
        }
        kevo::updateModel(model, rank);
        return true;
    }

    bool finish() {
        ++state->pendingBits;
        if (!emitWithFollowBits(state->low >= kevo::CODE_QUARTER)) return false;
        for (int i = 0; i < 22; ++i)
            if (kevo::putBit(state, 0) != STATUS_OK) return false;
        return state->ioPos == 0 || kevo::flushBlock(state) == STATUS_OK;
    }
};

} // namespace coder_test
