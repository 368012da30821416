// The arithmetic decoder: priming, the small exact streams, round trips with every small
// buffer size, streams that end early, and arbitrary bytes.
#include <gtest/gtest.h>

#include <kevo/filter.h>

#include <random>
#include <vector>

#include "support/reference_coder.h"
#include "coder/arithmetic_decoder.h"
#include "coder/arithmetic_encoder.h"
#include "coder_test_support.h"

namespace {

using coder_test::Coded;
using coder_test::ReferenceEncoder;
using coder_test::Registers;
using kevo::CODE_TOP;

using DecoderTest = coder_test::CoderTest;

using coder_test::SAVE_BUFFER;

// A coded sequence with what the encoder did: its registers and the shifts made so far after
// every symbol.
struct Encoded {
    std::vector<Coded> sequence;
    std::vector<uint8_t> stream;
    std::vector<Registers> registers;
    std::vector<int64_t> shiftsAfter;
};

class DecoderRoundTrip : public DecoderTest {
protected:
    Encoded encode(std::vector<Coded> sequence) {
        Encoded e{std::move(sequence), {}, {}, {}};
        auto state = makeEncoder("encoded", SAVE_BUFFER);
        auto refState = makeEncoder("reference", SAVE_BUFFER);
        ReferenceEncoder ref{refState.get()};
        for (const Coded& c : e.sequence) {
            EXPECT_EQ(kevo::encodeSymbol(state.get(), &state->models[c.slot], c.symbol), STATUS_OK);
            ref.encode(c.slot, c.symbol);
            e.registers.push_back({state->low, state->high});
            e.shiftsAfter.push_back(ref.shifts);
        }
        EXPECT_EQ(kevo::finishEncoding(state.get()), STATUS_OK);
        e.stream = fileBytes("encoded");
        return e;
    }
};

TEST_F(DecoderTest, PrimesAndDecodesTheSmallStreams) {
    struct Case {
        std::vector<uint8_t> stream;
        uint32_t primed;
        std::vector<int32_t> symbols; // slot 40
    };
    const Case cases[] = {
        {{0x40, 0x00, 0x00}, 0x8000, {}},
        {{0x78, 0x00, 0x00}, 0xF000, {4}},
        {{0x8D, 0x00, 0x00}, 0x11A00, {4, 4, 4}},
    };
    for (const Case& c : cases) {
        restart();
        auto state = makeDecoder("in", c.stream, SAVE_BUFFER);
        ASSERT_EQ(kevo::startDecoding(state.get()), STATUS_OK);
        EXPECT_EQ(state->value, c.primed);
        EXPECT_EQ(state->low, 0u);
        EXPECT_EQ(state->high, CODE_TOP);
        std::vector<int32_t> symbols;
        for (size_t i = 0; i < c.symbols.size(); ++i) {
            int32_t symbol = -1;
            ASSERT_EQ(kevo::decodeSymbol(state.get(), &state->models[40], &symbol), STATUS_OK);
            symbols.push_back(symbol);
        }
        EXPECT_EQ(symbols, c.symbols);
        if (c.symbols.size() == 1) {
            EXPECT_EQ(state->low, 0x1C70u);
            EXPECT_EQ(state->high, 0x1E388u);
        }
        if (!c.symbols.empty()) {
            EXPECT_EQ(state->ioPos, 3u); // every byte taken
        }
        EXPECT_EQ(kernel::counters().reads, 1);
    }
}

// A window at the bottom of the interval (target 0) gives the last rank, one at the top
// (target total - 1) the first, for new and for counted models of both sizes.
TEST_F(DecoderTest, TargetAtTheEdgesGivesTheLastAndTheFirstRank) {
    for (int32_t slot : {40, kevo::WHITE_RUN_MODEL}) {
        for (int counted : {0, 300}) {
            for (bool top : {false, true}) {
                restart();
                auto state = makeDecoder("in", std::vector<uint8_t>(64, 0x5A), SAVE_BUFFER);
                ASSERT_EQ(kevo::startDecoding(state.get()), STATUS_OK);
                kevo::FrequencyModel* model = &state->models[slot];
                std::mt19937 rng(static_cast<uint32_t>(slot + counted));
                for (int i = 0; i < counted; ++i)
                    kevo::updateModel(model, std::uniform_int_distribution<int32_t>(1, model->symbolCount)(rng));
                state->value = top ? state->high - 1 : state->low;
                const int32_t rank = top ? 1 : model->symbolCount;
                const int32_t expected = model->indexToSymbol[rank];
                int32_t symbol = -1;
                ASSERT_EQ(kevo::decodeSymbol(state.get(), model, &symbol), STATUS_OK);
                EXPECT_EQ(symbol, expected) << "slot " << slot << " counted " << counted << " top " << top;
            }
        }
    }
}

// Decoding gives back every symbol with the encoder's interval after each, whatever the buffer
// size, and takes the stream exactly to its last byte: every read delivers bytes, the last
// block is used up, and no read returns 0.
TEST_F(DecoderRoundTrip, EveryBufferSizeDecodesTheSameSymbolsToTheLastByte) {
    const std::pair<uint32_t, size_t> sequences[] = {{1, 1}, {2, 2}, {3, 17}, {4, 600}, {5, 4000}};
    for (const auto& [seed, length] : sequences) {
        restart();
        const Encoded e = encode(coder_test::randomSequence(seed, length));
        for (uint32_t size = 1; size <= 64; ++size) {
            restart();
            auto state = makeDecoder("in", e.stream, size);
            ASSERT_EQ(kevo::startDecoding(state.get()), STATUS_OK);
            for (size_t i = 0; i < e.sequence.size(); ++i) {
                const Coded c = e.sequence[i];
                int32_t symbol = -1;
                ASSERT_EQ(kevo::decodeSymbol(state.get(), &state->models[c.slot], &symbol), STATUS_OK)
                    << "seed " << seed << " size " << size << " symbol " << i;
                ASSERT_EQ(symbol, c.symbol) << "seed " << seed << " size " << size << " symbol " << i;
                ASSERT_EQ((Registers{state->low, state->high}), e.registers[i]) << "symbol " << i;
            }
            EXPECT_EQ(state->ioPos, state->ioCount) << "the last block is not used up";
            EXPECT_EQ(kernel::counters().reads, static_cast<int64_t>((e.stream.size() + size - 1) / size))
                << "seed " << seed << " size " << size;
            for (uint32_t asked : kernel::readSizes()) ASSERT_EQ(asked, size);
        }
    }
}

// A stream cut at any length, or whose read fails there, fails exactly at the call that needs
// the first missing byte (17 bits to prime, one per shift); everything before decodes, and the
// failed symbol is not counted.
TEST_F(DecoderRoundTrip, StreamEndingEarlyFailsWhereTheMissingByteIsNeeded) {
    restart();
    const Encoded e = encode(coder_test::randomSequence(21, 250));
    ASSERT_GT(e.stream.size(), 20u);
    enum class End { Truncated, ReadFails, ReadGivesZero };
    for (End end : {End::Truncated, End::ReadFails, End::ReadGivesZero}) {
        for (size_t kept = 0; kept < e.stream.size(); ++kept) {
            restart();
            std::vector<uint8_t> bytes = e.stream;
            if (end == End::Truncated) {
                bytes.resize(kept);
            } else {
                // One byte per read: read kept + 1 is the one for the first missing byte.
                kernel::faults().failRead = static_cast<int64_t>(kept) + 1;
                kernel::faults().failReadResult = end == End::ReadFails ? -1 : 0;
            }
            auto state = makeDecoder("in", bytes, end == End::Truncated ? 7 : 1);
            const int64_t bitsThere = static_cast<int64_t>(kept) * 8;
            if (17 > bitsThere) {
                EXPECT_EQ(kevo::startDecoding(state.get()), STATUS_FILE_READ) << "kept " << kept;
                continue;
            }
            ASSERT_EQ(kevo::startDecoding(state.get()), STATUS_OK);
            size_t i = 0;
            for (; i < e.sequence.size(); ++i) {
                const Coded c = e.sequence[i];
                kevo::FrequencyModel* model = &state->models[c.slot];
                const uint32_t totalBefore = model->cumFreq[0];
                int32_t symbol = -1;
                const int32_t status = kevo::decodeSymbol(state.get(), model, &symbol);
                if (17 + e.shiftsAfter[i] > bitsThere) {
                    EXPECT_EQ(status, STATUS_FILE_READ) << "kept " << kept << " symbol " << i;
                    EXPECT_EQ(model->cumFreq[0], totalBefore);
                    EXPECT_EQ(symbol, -1);
                    break;
                }
                ASSERT_EQ(status, STATUS_OK) << "kept " << kept << " symbol " << i;
                ASSERT_EQ(symbol, c.symbol);
            }
            EXPECT_LT(i, e.sequence.size()) << "kept " << kept << ": the cut stream decoded to its end";
        }
    }
}

// Any bytes decode into symbols of the model's alphabet with low <= value < high, until they
// run out: the failure comes only after every byte was taken.
TEST_F(DecoderTest, ArbitraryBytesDecodeUntilTheyRunOut) {
    std::mt19937 rng(99);
    for (int round = 0; round < 60; ++round) {
        restart();
        const size_t length = std::uniform_int_distribution<size_t>(3, 400)(rng);
        std::vector<uint8_t> bytes(length);
        const int kind = round % 6;
        for (uint8_t& b : bytes)
            b = kind == 0 ? 0x00 : kind == 1 ? 0xFF : static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
        const uint32_t size = std::uniform_int_distribution<uint32_t>(1, 40)(rng);
        auto state = makeDecoder("in", bytes, size);
        ASSERT_EQ(kevo::startDecoding(state.get()), STATUS_OK);
        std::uniform_int_distribution<int32_t> anySlot(0, kevo::MODEL_COUNT - 1);
        int32_t status = STATUS_OK;
        int64_t decoded = 0;
        while (status == STATUS_OK && decoded < 5'000'000) {
            const int32_t slot = anySlot(rng);
            int32_t symbol = -1;
            status = kevo::decodeSymbol(state.get(), &state->models[slot], &symbol);
            if (status != STATUS_OK) break;
            ++decoded;
            ASSERT_GE(symbol, 0);
            ASSERT_LT(symbol, state->models[slot].symbolCount);
            ASSERT_TRUE(state->low <= state->value && state->value < state->high && state->high <= CODE_TOP)
                << "round " << round << " symbol " << decoded;
        }
        ASSERT_EQ(status, STATUS_FILE_READ) << "round " << round << ": " << decoded << " symbols";
        EXPECT_EQ(state->ioPos, state->ioCount);
        EXPECT_EQ(kernel::counters().reads, static_cast<int64_t>((length + size - 1) / size) + 1);
    }
}

} // namespace
