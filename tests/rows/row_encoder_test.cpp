// encodeRow and encodeRunLength, checked without a seam: a second, fresh coding state codes the
// expected (model, symbol) pairs directly with encodeSymbol, and both states must then agree in
// every register, model and output byte.
#include "support/reference_coder.h"
#include "rows/row_encoder.h"

#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coder/arithmetic_encoder.h"
#include "rows/mode_symbols.h"
#include "support/encoding_state.h"
#include "support/instrumented_kernel.h"
#include "support/kernel_test.h"
#include "support/known_rows.h"
#include "support/test_support.h"

namespace {

using kevo::CoderState;
using testing_support::Bytes;
using testing_support::Pair;
using testing_support::pixelsOf;
using Coding = testing_support::EncodingState;

// Negative, so it cannot coincide with an index into models. The real slot depends on the two
// modes coded before the pair, so it is only known during replay.
constexpr int32_t CONTEXT = -1; // slot of a pair: the mode model of the current history

// Codes the pairs as the row encoder should have, entering every mode into the history.
int32_t replay(CoderState* s, const std::vector<Pair>& pairs) {
    // The history lives in the state, not in this loop, so a list may be replayed whole or one
    // pair at a time with the same result.
    for (const Pair& pair : pairs) {
        const int32_t slot = pair.slot == CONTEXT ? kevo::modeContext(s->prevMode, s->lastMode) : pair.slot;
        const int32_t status = kevo::encodeSymbol(s, &s->models[slot], pair.symbol);
        // Returning before the history update means that a mode whose symbol failed to be coded is
        // not entered.
        if (status != STATUS_OK) return status;
        // Run-length pairs name slots from MODE_MODELS upwards and leave the history alone, so the
        // next mode's context looks past them to the modes before.
        if (slot < kevo::MODE_MODELS) {
            // lastMode has to move to prevMode before it is overwritten; in the other order both
            // would hold the new symbol.
            s->prevMode = s->lastMode;
            s->lastMode = pair.symbol;
        }
    }
    return STATUS_OK;
}

// Flattens a model into one vector of 4n + 3 numbers for n symbols, so a single EXPECT_EQ covers
// all the arrays. Two symbols give 2 + 3 * 3 = 11 entries. Models with different symbol counts
// give vectors of different length and so never compare equal.
std::vector<int32_t> modelArrays(const kevo::FrequencyModel& m) {
    std::vector<int32_t> all;
    for (int32_t i = 0; i < m.symbolCount; ++i) all.push_back(m.symbolToIndex[i]);
    // This loop includes symbolCount itself: freq and cumFreq are compared over n + 1 entries,
    // symbolToIndex only over n.
    for (int32_t i = 0; i <= m.symbolCount; ++i) {
        // Entry 0 of indexToSymbol is left out of the comparison. Entry 1 is pushed in its place,
        // which keeps three numbers per index.
        all.push_back(m.indexToSymbol[i > 0 ? i : 1]);
        all.push_back(static_cast<int32_t>(m.freq[i]));
        all.push_back(static_cast<int32_t>(m.cumFreq[i]));
    }
    return all;
}

// Both states have coded the same symbols with the same models in the same order.
void expectSameCoding(const CoderState* actual, const CoderState* expected) {
    EXPECT_EQ(actual->low, expected->low);
    EXPECT_EQ(actual->high, expected->high);
    EXPECT_EQ(actual->pendingBits, expected->pendingBits);
    EXPECT_EQ(actual->bitByte, expected->bitByte);
    EXPECT_EQ(actual->bitMask, expected->bitMask);
    EXPECT_EQ(actual->lastMode, expected->lastMode);
    EXPECT_EQ(actual->prevMode, expected->prevMode);
    // An assertion, because the next check takes its byte ranges from both positions. It leaves
    // only this helper, so the calling test carries on after the failure.
    ASSERT_EQ(actual->ioPos, expected->ioPos);
    // Only bytes below ioPos count as output; whatever the buffers hold beyond it is not compared.
    EXPECT_EQ(Bytes(actual->ioBuffer, actual->ioBuffer + actual->ioPos),
              Bytes(expected->ioBuffer, expected->ioBuffer + expected->ioPos));
    // Every model is compared, including those the row never used, so an update made to the wrong
    // model shows up even when the output bytes still agree.
    for (int32_t slot = 0; slot < kevo::MODEL_COUNT; ++slot)
        EXPECT_EQ(modelArrays(actual->models[slot]), modelArrays(expected->models[slot])) << "model " << slot;
}

class RowEncoder : public testing_support::KernelTest {};

// The known rows of every mode and run-length case (the row decoder's tests decode the same).
TEST_F(RowEncoder, CodesTheKnownPairsOfRows) {
    for (const testing_support::KnownRows& c : testing_support::knownRows()) {
        SCOPED_TRACE(c.what);
        Coding actual("actual", c.width);
        Coding expected("expected", c.width);
        for (const Bytes& row : c.rows) ASSERT_EQ(kevo::encodeRow(actual.state, row.data()), STATUS_OK);
        // The pairs of all the case's rows are replayed as one list, so the mode history runs on
        // across row boundaries just as it must in the encoder.
        ASSERT_EQ(replay(expected.state, c.pairs), STATUS_OK);
        // Compared before finish() is called on either state, so the registers are checked as the
        // last row left them.
        expectSameCoding(actual.state, expected.state);
        // After a successful row the encoder's reference line holds that row, ready for coding the
        // next one.
        EXPECT_EQ(actual.refLine(), c.rows.back());
        EXPECT_EQ(testing_support::hex(actual.finish()), testing_support::hex(expected.finish()));
    }
}

// Elsewhere the expected side also runs through the encoder's own symbol coder, so a change there
// would move both sides alike. Here the output is held against fixed bytes, which catches such a
// change.
TEST_F(RowEncoder, WholeStreams) {
    for (const testing_support::KnownStream& c : testing_support::knownStreams()) {
        Coding coding("stream", c.width);
        for (const Bytes& row : c.rows) ASSERT_EQ(kevo::encodeRow(coding.state, row.data()), STATUS_OK);
        EXPECT_EQ(testing_support::hex(coding.finish()), testing_support::hex(c.stream)) << c.width;
    }
}

TEST_F(RowEncoder, RunLengthsSplitIntoMakeUpAndTerminatingSymbols) {
    struct Case {
        int32_t length;
        std::vector<int32_t> symbols;
    };
    // A make-up symbol 63 + k stands for k * 64 pixels, up to 103 for 2560, and 103 repeats while
    // at least 2560 remain. A terminating symbol 0 to 63 always closes the list, even when nothing
    // is left. So 3000 = 2560 + 6 * 64 + 56 gives 103, 69, 56, and 6000 = 2 * 2560 + 13 * 64 + 48
    // gives 103, 103, 76, 48.
    const Case cases[] = {{0, {0}},           {63, {63}},          {64, {64, 0}},          {2559, {102, 63}},
                          {2560, {103, 0}},   {2623, {103, 63}},   {2624, {103, 64, 0}},   {3000, {103, 69, 56}},
                          {5120, {103, 103, 0}}, {6000, {103, 103, 76, 48}}};
    for (const int32_t model : {kevo::WHITE_RUN_MODEL, kevo::BLACK_RUN_MODEL}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.length);
            // The lengths go far beyond this width of 16: encodeRunLength is expected to code the
            // number it is given, whatever the row width.
            Coding actual("actual", 16);
            Coding expected("expected", 16);
            ASSERT_EQ(kevo::encodeRunLength(actual.state, model, c.length), STATUS_OK);
            std::vector<Pair> pairs;
            // The slot is given outright, so replay leaves the mode history untouched, and the
            // comparison then requires the same of encodeRunLength.
            for (const int32_t symbol : c.symbols) pairs.push_back({model, symbol});
            ASSERT_EQ(replay(expected.state, pairs), STATUS_OK);
            expectSameCoding(actual.state, expected.state);
        }
    }
}

// A row with pixels [0, width) random; the padding bits of the last byte are `padding`'s bits.
Bytes randomRow(std::mt19937& random, int32_t width, uint8_t padding, int changeOneIn) {
    // Rounds up to whole bytes, so 13 pixels take 2. The bytes start as zero and only black pixels
    // need to be set.
    Bytes row(static_cast<size_t>(width + 7) / 8);
    int colour = static_cast<int>(random() % 2);
    for (int32_t p = 0; p < width; ++p) {
        // The colour flips with a chance of 1 in changeOneIn, which must be at least 1. A value of
        // 1 flips at every pixel and gives strict alternation; large values give long runs.
        if (random() % static_cast<unsigned>(changeOneIn) == 0) colour ^= 1;
        // The leftmost pixel is the highest bit: pixel 10 is 0x80 >> 2 = 0x20 in byte 1.
        if (colour) row[static_cast<size_t>(p / 8)] |= static_cast<uint8_t>(0x80 >> (p % 8));
    }
    // For width 13 the mask is 0xFF >> 5 = 0x07, the three bits after the last pixel. No random
    // number is drawn for the padding, so equal generator states give equal pixels whatever the
    // padding.
    if (width % 8 != 0) row.back() |= static_cast<uint8_t>(padding & (0xFF >> (width % 8)));
    return row;
}

int32_t changesFromImaginaryWhite(const Bytes& row, int32_t width) {
    int32_t changes = 0;
    // Starting from white makes a black first pixel count as a change: 0xF0 at width 4 has one,
    // and 0xAA at width 7 has seven.
    int previous = 0;
    for (int32_t p = 0; p < width; ++p) {
        const int bit = (row[static_cast<size_t>(p / 8)] >> (7 - p % 8)) & 1;
        changes += bit != previous;
        previous = bit;
    }
    return changes;
}

TEST_F(RowEncoder, PaddingBitsNeverChangeTheCode) {
    std::mt19937 random(7);
    for (const int32_t width : {1, 5, 13, 71, 300}) {
        SCOPED_TRACE(width);
        Coding clean("clean", width);
        Coding padded("padded", width);
        for (int i = 0; i < 40; ++i) {
            // The generator is copied so that it can be wound back below and draw the same pixels
            // twice, once for each padding.
            const std::mt19937 before = random;
            const Bytes row = randomRow(random, width, 0x00, 1 + i % 9);
            random = before;
            // The padding value differs from row to row, so the dirty rows differ in padding from
            // their own reference as well as from the clean rows.
            const Bytes dirty = randomRow(random, width, static_cast<uint8_t>(0xFF - i), 1 + i % 9);
            ASSERT_EQ(kevo::encodeRow(clean.state, row.data()), STATUS_OK);
            ASSERT_EQ(kevo::encodeRow(padded.state, dirty.data()), STATUS_OK);
            // Each later row is therefore coded against a reference with dirty padding, which must
            // not affect the code either.
            EXPECT_EQ(padded.refLine(), dirty); // copied as it is, padding included
        }
        expectSameCoding(padded.state, clean.state);
        EXPECT_EQ(padded.finish(), clean.finish());
    }
}

TEST_F(RowEncoder, RowEqualToItsReferenceCodesOnlyVerticalZero) {
    struct Case {
        int32_t width;
        Bytes row;
        int32_t modes;
    };
    // Each colour change takes one mode and the end of the row one more. 0x30 is 0011, with a
    // change at pixel 2 and then the end, so 2 modes.
    std::vector<Case> cases = {{4, {0x30}, 2}, {4, {0xF0}, 2}, {7, {0xAA}, 8}};
    std::mt19937 random(11);
    for (const int32_t width : {9, 64, 333}) {
        for (const int changeOneIn : {1, 3, 40}) {
            const Bytes row = randomRow(random, width, 0xFF, changeOneIn);
            cases.push_back({width, row, changesFromImaginaryWhite(row, width) + 1});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing_support::hex(c.row));
        Coding actual("actual", c.width);
        Coding expected("expected", c.width);
        ASSERT_EQ(kevo::encodeRow(actual.state, c.row.data()), STATUS_OK);
        // Both states code the row once for real, which gives them the same reference and history.
        // Only the second pass is replaced by pairs on the expected side.
        ASSERT_EQ(kevo::encodeRow(expected.state, c.row.data()), STATUS_OK);
        ASSERT_EQ(kevo::encodeRow(actual.state, c.row.data()), STATUS_OK);
        // CONTEXT is resolved anew for every repetition: the first two modes still depend on those
        // of the first pass, the later ones only on symbol 4.
        ASSERT_EQ(replay(expected.state, std::vector<Pair>(static_cast<size_t>(c.modes), {CONTEXT, 4})), STATUS_OK);
        expectSameCoding(actual.state, expected.state);
    }
}

TEST_F(RowEncoder, AgreesWithAPixelByPixelCoderOnRandomPages) {
    std::mt19937 random(5);
    for (const int32_t width : {1, 2, 9, 77, 256, 3001}) {
        for (const int changeOneIn : {1, 2, 4, 60, 5000}) {
            SCOPED_TRACE(std::to_string(width) + " / " + std::to_string(changeOneIn));
            Coding actual("actual", width);
            Coding expected("expected", width);
            testing_support::ReferenceEncoder reference;
            // The first row of a page is coded against an all-white reference, so the
            // pixel-by-pixel coder starts from zero bytes too.
            Bytes ref(static_cast<size_t>(width + 7) / 8, 0);
            for (int i = 0; i < 12; ++i) {
                // Every other row is a slightly shifted copy of the one above, as on real pages.
                Bytes row = i % 2 ? ref : randomRow(random, width, 0, changeOneIn);
                if (i % 2) {
                    // Runs from the last byte down, so row[b - 1] is still unshifted when its
                    // lowest bit is carried over: 0x01 0x00 becomes 0x00 0x80. Byte 0 has no left
                    // neighbour and is shifted on its own.
                    for (size_t b = row.size(); b-- > 1;) row[b] = static_cast<uint8_t>((row[b] >> 1) | (row[b - 1] << 7));
                    row[0] >>= 1;
                    // Clears the pixel that the shift pushed into the padding. At width 9 the mask
                    // is 0x80, which keeps the single pixel of byte 1.
                    if (width % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
                }
                ASSERT_EQ(kevo::encodeRow(actual.state, row.data()), STATUS_OK);
                // The expected state already holds the earlier rows, so only the current row's
                // pairs may be replayed.
                reference.pairs.clear();
                reference.row(pixelsOf(width, row), pixelsOf(width, ref));
                ASSERT_EQ(replay(expected.state, reference.pairs), STATUS_OK);
                ref = row;
            }
            expectSameCoding(actual.state, expected.state);
        }
    }
}

// The row's pairs, replayed under the same failing write, must give the same status, the same
// mode history (a mode is entered once its own symbol is coded, before its run lengths) and an
// untouched reference row, whichever symbol the failure hits.
TEST_F(RowEncoder, StopsAtTheFirstFailedWriteAndKeepsTheReferenceRow) {
    std::mt19937 random(3);
    const int32_t width = 400;
    const Bytes reference = randomRow(random, width, 0, 30);
    const Bytes row = randomRow(random, width, 0, 6);
    testing_support::ReferenceEncoder encoder;
    encoder.row(pixelsOf(width, row), pixelsOf(width, reference));
    const std::vector<Pair>& pairs = encoder.pairs;

    bool failedOnMode = false;
    bool failedOnRunLength = false;
    // Moves the failure one write further on each pass, and ends with the first pass that finishes
    // before reaching it.
    for (int64_t write = 1;; ++write) {
        SCOPED_TRACE(write);
        int32_t expectedStatus = STATUS_OK;
        int32_t expectedHistory[2] = {};
        kernel::reset();
        kernel::faults().shortWrite = write;
        {
            Coding expected("expected", width, 4);
            std::memcpy(expected.state->refLine, reference.data(), reference.size());
            CoderState* s = expected.state;
            // Replayed one by one so that the failing pair is known. CONTEXT is below MODE_MODELS
            // and so counts as a mode when the failure is sorted.
            for (const Pair& pair : pairs) {
                expectedStatus = replay(s, {pair});
                if (expectedStatus == STATUS_OK) continue;
                (pair.slot < kevo::MODE_MODELS ? failedOnMode : failedOnRunLength) = true;
                break;
            }
            // Saved outside the block, because the expected state is gone before the second run
            // starts.
            expectedHistory[0] = s->prevMode;
            expectedHistory[1] = s->lastMode;
        }
        // The same fault is set up afresh, so that the encoder meets it at the same write as the
        // replay did.
        kernel::reset();
        kernel::faults().shortWrite = write;
        {
            Coding actual("actual", width, 4);
            std::memcpy(actual.state->refLine, reference.data(), reference.size());
            const int32_t status = kevo::encodeRow(actual.state, row.data());
            EXPECT_EQ(status, expectedStatus);
            EXPECT_EQ(actual.state->prevMode, expectedHistory[0]);
            EXPECT_EQ(actual.state->lastMode, expectedHistory[1]);
            EXPECT_EQ(actual.refLine(), status == STATUS_OK ? row : reference);
        }
        // Leaves only after the checks above, so the complete, unfailed row has been compared as
        // well.
        if (expectedStatus == STATUS_OK) break;
        EXPECT_EQ(expectedStatus, STATUS_FILE_WRITE);
    }
    // Guards the sweep itself: without a failure in each kind of symbol, the rules for history and
    // reference row would be only half tested.
    EXPECT_TRUE(failedOnMode);
    EXPECT_TRUE(failedOnRunLength);
}

// Both builds of the encoder's body (encodeRow takes the faster where it runs, and the tests
// above check it) code the same rows alike, to the last register, model and byte.
TEST_F(RowEncoder, BothBuildsCodeAlike) {
    std::mt19937 random(11);
    for (const int32_t width : {1, 7, 64, 65, 333, 2480, static_cast<int32_t>(MAX_WIDTH)}) {
        SCOPED_TRACE(width);
        Coding baseline("baseline", width);
        Coding features("features", width);
        for (int i = 0; i < 8; ++i) {
            // Alternates rows of long and short runs, so each row is also coded against a
            // reference of quite different structure.
            const Bytes row = randomRow(random, width, 0, i % 2 ? 3 : 40);
            ASSERT_EQ(kevo::encodeRowBuilt(baseline.state, row.data(), kevo::CoderBuild::BASELINE), STATUS_OK);
            ASSERT_EQ(kevo::encodeRowBuilt(features.state, row.data(), kevo::CoderBuild::SHIFT_FEATURES), STATUS_OK);
        }
        expectSameCoding(features.state, baseline.state);
    }
}

} // namespace
