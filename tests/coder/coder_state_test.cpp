// Creating and destroying the coding state: initial fields, model slots, and the clean-up after
// every allocation that can fail.
#include <gtest/gtest.h>

#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <climits>
#include <string>
#include <vector>

#include "coder/coder_state.h"
#include "coder_test_support.h"
#include "rows/mode_symbols.h"
#include "rows/row_decoder.h"

namespace {

using coder_test::StatePtr;
using kevo::CoderState;

using CoderStateTest = coder_test::CoderTest;

constexpr uint32_t BUFFER = 100;

TEST_F(CoderStateTest, NewStateStartsTheCoderAndTheModeHistory) {
    CoderState* raw = nullptr;
    ASSERT_EQ(kevo::createRowState(&raw, 42, 1728, BUFFER), STATUS_OK);
    StatePtr state(raw);
    EXPECT_EQ(state->file, 42);
    EXPECT_EQ(state->bufferSize, BUFFER);
    EXPECT_EQ(state->lineBits, 1728);
    EXPECT_EQ(state->lineBytes, 216);
    EXPECT_NE(state->ioBuffer, nullptr);
    EXPECT_EQ(state->refLineBlock, nullptr);
    EXPECT_EQ(state->refLine, nullptr);
    EXPECT_EQ(state->prevChanges, nullptr);
    EXPECT_EQ(state->curChanges, nullptr);
    EXPECT_EQ(state->ioPos, 0u);
    EXPECT_EQ(state->ioCount, 0u);
    EXPECT_EQ(state->low, 0u);
    EXPECT_EQ(state->high, kevo::CODE_TOP);
    EXPECT_EQ(state->value, 0u);
    EXPECT_EQ(state->pendingBits, 0);
    EXPECT_EQ(state->bitByte, 0);
    // A new state has no bit position set. A writer must set bitMask to 0x80 before its first
    // putBit, as makeState does, while a reader starts from 0 and so fetches a byte on its first
    // getBit.
    EXPECT_EQ(state->bitMask, 0);
    // The history is checked through the context it selects, so the test depends on the starting
    // model slot and not on the raw values of the two fields.
    EXPECT_EQ(kevo::modeContext(state->prevMode, state->lastMode), 40);
    for (int32_t slot = 0; slot < kevo::MODEL_COUNT; ++slot) {
        const kevo::FrequencyModel& model = state->models[slot];
        // Slots below 81 hold the nine-symbol mode models and the slots from 81 on the 104-symbol
        // run models. Each symbol starts with count 1, so the total in cumFreq[0] equals the
        // alphabet size, and ranks start at 1, which gives the last symbol rank n.
        const int32_t n = slot >= 81 ? 104 : 9;
        ASSERT_EQ(model.symbolCount, n) << "slot " << slot;
        EXPECT_EQ(model.cumFreq[0], static_cast<uint32_t>(n));
        EXPECT_EQ(model.symbolToIndex[n - 1], n);
    }
    EXPECT_EQ(kernel::liveBlocks(), kernel::counters().allocations);
}

// The coder sets up the slots a plan names, in the plan's order, and no others.
TEST_F(CoderStateTest, PlanChoosesTheSlotsTheirAlphabetsAndTheOrder) {
    // Each entry is a slot and its alphabet size. The slots are out of numeric order and leave a
    // gap, so code that filled slots from 0 upwards would be caught.
    const kevo::ModelSetup plan[] = {{5, 3}, {0, 7}};
    {
        CoderState* raw = nullptr;
        ASSERT_EQ(kevo::createCoderState(&raw, 3, 8, BUFFER, plan), STATUS_OK);
        StatePtr state(raw);
        EXPECT_EQ(state->models[5].symbolCount, 3);
        EXPECT_EQ(state->models[5].cumFreq[0], 3u);
        EXPECT_EQ(state->models[0].symbolCount, 7);
        for (int32_t slot = 1; slot < kevo::MODEL_SLOTS; ++slot) {
            if (slot == 5) continue;
            EXPECT_EQ(state->models[slot].symbolCount, 0) << "slot " << slot;
        }
        // The mode history stays zero here, unlike after createRowState: starting it belongs to
        // the row layer, not to the plain coder.
        EXPECT_EQ(state->lastMode, 0);
        EXPECT_EQ(state->prevMode, 0);
        // Each model owns four arrays (freq, cumFreq, symbolToIndex and indexToSymbol), and two
        // more blocks belong to the state itself, 10 in all.
        EXPECT_EQ(kernel::liveBlocks(), 2 + 2 * 4);
    }

    // Failing the first allocation of the second model: the first one's four blocks go again.
    restart();
    kernel::faults().failAllocation = 2 + 4 + 1;
    CoderState* failed = nullptr;
    EXPECT_EQ(kevo::createCoderState(&failed, 3, 8, BUFFER, plan), STATUS_NO_MEMORY);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(kernel::liveBlocks(), 0);
    // The refused request is counted too, so 7 means that creation stopped right there: six blocks
    // had been obtained and all six were given back.
    EXPECT_EQ(kernel::counters().allocations, 7);
    EXPECT_TRUE(kernel::errors().empty());
}

TEST_F(CoderStateTest, LineBytesRoundsUpToWholeBytes) {
    struct Case {
        int32_t lineBits;
        int32_t lineBytes;
    };
    // The edge cases pin the arithmetic. For -9, (-9 + 7) / 8 truncates to 0, where an arithmetic
    // shift would give -1. For INT32_MAX, adding 7 does not fit in 32 signed bits, yet the result
    // must be 2^28. Such a width costs no memory here, because creation allocates no line buffers.
    const Case cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {29999, 3750}, {-9, 0}, {INT32_MAX, 268435456}};
    for (const Case& c : cases) {
        CoderState* raw = nullptr;
        ASSERT_EQ(kevo::createRowState(&raw, 3, c.lineBits, 16), STATUS_OK);
        StatePtr state(raw);
        EXPECT_EQ(state->lineBytes, c.lineBytes) << "lineBits " << c.lineBits;
    }
}

// Fails every allocation in turn: each failure frees every block allocated before it and
// leaves the caller's pointer null.
TEST_F(CoderStateTest, EveryFailedAllocationFreesWhatCameBefore) {
    CoderState* clean = nullptr;
    ASSERT_EQ(kevo::createRowState(&clean, 3, 100, BUFFER), STATUS_OK);
    kevo::destroyCoderState(clean);
    // Frees do not lower this counter, so it can be read after the destroy and gives the number of
    // failure points to try.
    const int64_t allocations = kernel::counters().allocations;
    ASSERT_GT(allocations, 2);

    // The extra round past the last allocation sets a fault that is never reached. Creation must
    // then succeed, which proves that the count covered every allocation.
    for (int64_t failing = 1; failing <= allocations + 1; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        kernel::reset();
        kernel::faults().failAllocation = static_cast<int32_t>(failing);
        CoderState stale{};
        CoderState* state = &stale; // must be overwritten with null
        const int32_t status = kevo::createRowState(&state, 3, 100, BUFFER);
        if (failing <= allocations) {
            ASSERT_EQ(status, STATUS_NO_MEMORY);
            EXPECT_EQ(state, nullptr);
            EXPECT_EQ(kernel::counters().allocations, failing);
            EXPECT_EQ(kernel::liveBlocks(), 0);
            // The failing request yields no block, so one free fewer than the number of requests
            // is expected; for the first allocation that means none.
            EXPECT_EQ(kernel::counters().frees, failing - 1);
            EXPECT_TRUE(kernel::errors().empty());
        } else {
            ASSERT_EQ(status, STATUS_OK);
            kevo::destroyCoderState(state);
        }
    }
}

TEST_F(CoderStateTest, DestroyFreesTheRowBuffersHungOnTheState) {
    struct Case {
        bool refLine;
        bool prevChanges;
        bool curChanges;
    };
    // The second and third cases differ only in curChanges, so a state whose set-up stopped
    // between the two lists must also be cleaned up.
    for (const Case& c : {Case{true, false, false}, Case{false, true, true}, Case{false, true, false}}) {
        CoderState* state = nullptr;
        ASSERT_EQ(kevo::createRowState(&state, 3, 100, BUFFER), STATUS_OK);
        if (c.refLine) {
            state->refLineBlock = static_cast<uint8_t*>(hostAllocate(static_cast<uint32_t>(state->lineBytes) + 1));
            // refLine points one byte into its block, so it must never be freed itself; the block
            // is released through refLineBlock. For 100 bits the line takes 13 bytes and the block
            // 14.
            state->refLine = state->refLineBlock + 1;
        }
        if (c.prevChanges) state->prevChanges = static_cast<int32_t*>(hostAllocate(kevo::CHANGE_LIST_BYTES));
        if (c.curChanges) state->curChanges = static_cast<int32_t*>(hostAllocate(kevo::CHANGE_LIST_BYTES));
        kevo::destroyCoderState(state);
        EXPECT_EQ(kernel::liveBlocks(), 0);
    }
}

} // namespace
