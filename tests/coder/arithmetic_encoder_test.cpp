// The arithmetic encoder: exact streams of small cases, agreement with the plain putBit
// encoder, the stream length, the interval after every symbol, and block writes.
#include <gtest/gtest.h>

#include <kevo/filter.h>

#include <array>
#include <vector>

#include "support/reference_coder.h"
#include "coder/arithmetic_encoder.h"
#include "coder_test_support.h"
#include "support/test_support.h"

namespace {

using coder_test::Coded;
using coder_test::ReferenceEncoder;
using coder_test::StatePtr;
using kevo::CODE_HALF;
using kevo::CODE_QUARTER;
using kevo::CODE_TOP;

using EncoderTest = coder_test::CoderTest;

using coder_test::SAVE_BUFFER;

TEST_F(EncoderTest, SmallStreamsAreExact) {
    struct Case {
        std::vector<int32_t> symbols; // all in slot 40
        std::vector<uint8_t> stream;
    };
    const Case cases[] = {
        {{}, {0x40, 0x00, 0x00}},
        {{4}, {0x78, 0x00, 0x00}},
        {{4, 4, 4}, {0x8D, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        restart();
        {
            auto state = makeEncoder("out", SAVE_BUFFER);
            for (int32_t s : c.symbols) ASSERT_EQ(kevo::encodeSymbol(state.get(), &state->models[40], s), STATUS_OK);
            ASSERT_EQ(kevo::finishEncoding(state.get()), STATUS_OK);
            EXPECT_EQ(state->ioPos, 0u);
        }
        EXPECT_EQ(fileBytes("out"), c.stream) << testing_support::hex(fileBytes("out"));
        EXPECT_EQ(kernel::writeSizes(), std::vector<uint32_t>{3});
    }
}

// Symbol 4 in a new model: the narrowed interval, three middle-quarter steps, and the
// termination with four follow bits.
TEST_F(EncoderTest, SymbolFourStepByStep) {
    auto refState = makeEncoder("ref", SAVE_BUFFER);
    std::vector<ReferenceEncoder::Step> trace;
    ReferenceEncoder ref{refState.get(), 0, &trace};
    ASSERT_TRUE(ref.encode(40, 4));
    const std::vector<std::array<uint32_t, 3>> expected = {
        {0xE38E, 0x11C71, 0}, {0xC71C, 0x138E2, 1}, {0x8E38, 0x171C4, 2}, {0x1C70, 0x1E388, 3}};
    ASSERT_EQ(trace.size(), expected.size());
    for (size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].low, expected[i][0]) << "step " << i;
        EXPECT_EQ(trace[i].high, expected[i][1]) << "step " << i;
        EXPECT_EQ(trace[i].pendingBits, static_cast<int32_t>(expected[i][2])) << "step " << i;
    }

    auto state = makeEncoder("out", SAVE_BUFFER);
    ASSERT_EQ(kevo::encodeSymbol(state.get(), &state->models[40], 4), STATUS_OK);
    EXPECT_EQ(state->low, 0x1C70u);
    EXPECT_EQ(state->high, 0x1E388u);
    EXPECT_EQ(state->pendingBits, 3);
    EXPECT_EQ(state->models[40].indexToSymbol[1], 4);
    EXPECT_EQ(state->models[40].cumFreq[0], 10u);
    // 0, four 1s and 22 zeros.
    ASSERT_EQ(kevo::finishEncoding(state.get()), STATUS_OK);
    EXPECT_EQ(state->pendingBits, 0);
    EXPECT_EQ(state->bitMask, 0x80 >> 3); // 27 bits: three bytes written, three zero bits left
    EXPECT_EQ(state->bitByte, 0);
}

// The in-line encoder gives the same bytes as the putBit encoder for realistic and random
// sequences, keeps the interval wide after every symbol, and its stream is (K + 24) / 8 bytes
// for K shifts.
TEST_F(EncoderTest, MatchesThePlainEncoderAndTheStreamLength) {
    const size_t lengths[] = {1, 2, 3, 5, 8, 13, 40, 200, 1000, 20000, 70000};
    uint32_t seed = 11;
    for (size_t length : lengths) {
        for (int repeat = 0; repeat < 3; ++repeat, ++seed) {
            restart();
            const std::vector<Coded> sequence = coder_test::randomSequence(seed, length);
            {
                auto state = makeEncoder("out", SAVE_BUFFER);
                auto refState = makeEncoder("ref", SAVE_BUFFER);
                ReferenceEncoder ref{refState.get()};
                for (size_t i = 0; i < sequence.size(); ++i) {
                    const Coded c = sequence[i];
                    ASSERT_EQ(kevo::encodeSymbol(state.get(), &state->models[c.slot], c.symbol), STATUS_OK);
                    ASSERT_TRUE(ref.encode(c.slot, c.symbol));
                    const uint32_t low = state->low, high = state->high;
                    ASSERT_TRUE(low < CODE_HALF && CODE_HALF < high && high <= CODE_TOP && high - low > CODE_QUARTER)
                        << "symbol " << i << " low " << low << " high " << high;
                    ASSERT_EQ(low, refState->low);
                    ASSERT_EQ(high, refState->high);
                    ASSERT_EQ(state->pendingBits, refState->pendingBits);
                }
                ASSERT_EQ(kevo::finishEncoding(state.get()), STATUS_OK);
                ASSERT_TRUE(ref.finish());
                const std::vector<uint8_t> out = fileBytes("out");
                EXPECT_EQ(out, fileBytes("ref")) << "seed " << seed;
                EXPECT_EQ(out.size(), static_cast<size_t>((ref.shifts + 24) / 8)) << "seed " << seed;
            }
        }
    }
}

// With a small buffer every write while coding carries bufferSize bytes, only the final one
// may carry fewer, and the file is the same as with one big buffer.
TEST_F(EncoderTest, SmallBuffersWriteWholeBlocks) {
    const std::vector<Coded> sequence = coder_test::randomSequence(5, 3000);
    std::vector<uint8_t> expected;
    for (uint32_t size : {SAVE_BUFFER, 1u, 2u, 3u, 5u, 8u, 13u, 64u}) {
        restart();
        {
            auto state = makeEncoder("out", size);
            for (const Coded& c : sequence)
                ASSERT_EQ(kevo::encodeSymbol(state.get(), &state->models[c.slot], c.symbol), STATUS_OK);
            ASSERT_EQ(kevo::finishEncoding(state.get()), STATUS_OK);
        }
        const std::vector<uint8_t> out = fileBytes("out");
        if (size == SAVE_BUFFER) expected = out;
        EXPECT_EQ(out, expected) << "size " << size;
        std::vector<uint32_t> sizes = kernel::writeSizes();
        ASSERT_FALSE(sizes.empty());
        EXPECT_GE(sizes.back(), 1u);
        EXPECT_LE(sizes.back(), size);
        sizes.pop_back();
        for (uint32_t s : sizes) ASSERT_EQ(s, size);
    }
}

// Failing each write in turn: the encodeSymbol or finishEncoding call that made that write
// reports STATUS_FILE_WRITE, every call before it succeeds, and the failed symbol is not counted.
TEST_F(EncoderTest, ShortWriteSurfacesFromTheCallThatWrote) {
    const std::vector<Coded> sequence = coder_test::randomSequence(9, 400);
    constexpr uint32_t size = 4;
    // Writes made by the end of each call: one entry per symbol, then finishEncoding.
    std::vector<int64_t> writesAfter;
    {
        auto state = makeEncoder("out", size);
        for (const Coded& c : sequence) {
            ASSERT_EQ(kevo::encodeSymbol(state.get(), &state->models[c.slot], c.symbol), STATUS_OK);
            writesAfter.push_back(kernel::counters().writes);
        }
        ASSERT_EQ(kevo::finishEncoding(state.get()), STATUS_OK);
        writesAfter.push_back(kernel::counters().writes);
    }
    ASSERT_GT(writesAfter.back(), 20);
    ASSERT_GT(writesAfter[sequence.size() - 1], 0);

    for (int64_t failing = 1; failing <= writesAfter.back(); ++failing) {
        restart();
        kernel::faults().shortWrite = failing;
        kernel::faults().shortWriteResult = failing % 2 ? 0 : -1;
        auto state = makeEncoder("out", size);
        size_t call = 0;
        int32_t status = STATUS_OK;
        uint32_t totalBefore = 0;
        for (; call < sequence.size() && status == STATUS_OK; ++call) {
            kevo::FrequencyModel* model = &state->models[sequence[call].slot];
            totalBefore = model->cumFreq[0];
            status = kevo::encodeSymbol(state.get(), model, sequence[call].symbol);
            if (status != STATUS_OK) {
                EXPECT_EQ(model->cumFreq[0], totalBefore) << "the failed symbol was counted";
                break;
            }
        }
        if (status == STATUS_OK) status = kevo::finishEncoding(state.get());
        EXPECT_EQ(status, STATUS_FILE_WRITE) << "write " << failing;
        EXPECT_EQ(kernel::counters().writes, failing);
        ASSERT_LT(call, writesAfter.size());
        EXPECT_GE(writesAfter[call], failing) << "failed too late, write " << failing;
        if (call > 0) {
            EXPECT_LT(writesAfter[call - 1], failing) << "failed too early, write " << failing;
        }
    }
}

} // namespace
