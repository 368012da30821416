// encodeRow and encodeRunLength, checked without a seam: a second, fresh coding state codes the
// expected (model, symbol) pairs directly with encodeSymbol, and both states must then agree in
// every register, model and output byte.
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
#include "host/instrumented_kernel.h"
#include "rows/mode_symbols.h"
#include "support/kernel_test.h"
#include "support/test_support.h"

namespace {

using kevo::CoderState;
using Bytes = std::vector<uint8_t>;

constexpr int32_t CONTEXT = -1; // slot of a pair: the mode model of the current history

struct Pair {
    int32_t slot;
    int32_t symbol;
};

// A coding state on a fresh in-memory file, set up as the save driver sets it up: reference row
// all 0-bits, first output bit into the top of the first byte.
struct Coding {
    CoderState* state = nullptr;
    int32_t file = -1;
    std::string name;

    Coding(int32_t lineBits, std::string fileName, uint32_t bufferSize = 32768) : name(std::move(fileName)) {
        file = hostOpen(name.c_str(), 0x8302, 0x80);
        EXPECT_GE(file, 0);
        EXPECT_EQ(kevo::createRowState(&state, file, lineBits, bufferSize), STATUS_OK);
        if (state == nullptr) return;
        state->refLineBlock = static_cast<uint8_t*>(hostAllocate(static_cast<uint32_t>(state->lineBytes) + 1));
        std::memset(state->refLineBlock, 0, static_cast<size_t>(state->lineBytes) + 1);
        state->refLine = state->refLineBlock + 1;
        state->bitMask = 0x80;
    }
    ~Coding() {
        if (state) kevo::destroyCoderState(state);
        if (file >= 0) hostClose(file);
    }
    Coding(const Coding&) = delete;
    Coding& operator=(const Coding&) = delete;

    Bytes refLine() const { return Bytes(state->refLine, state->refLine + state->lineBytes); }

    // Terminates the code and gives the whole stream.
    Bytes finish() {
        EXPECT_EQ(kevo::finishEncoding(state), STATUS_OK);
        return kernel::file(name).value_or(Bytes{});
    }
};

// Codes the pairs as the row encoder should have, entering every mode into the history.
int32_t replay(CoderState* s, const std::vector<Pair>& pairs) {
    for (const Pair& pair : pairs) {
        const int32_t slot = pair.slot == CONTEXT ? kevo::modeContext(s->prevMode, s->lastMode) : pair.slot;
        const int32_t status = kevo::encodeSymbol(s, &s->models[slot], pair.symbol);
        if (status != STATUS_OK) return status;
        if (slot < kevo::MODE_MODELS) {
            s->prevMode = s->lastMode;
            s->lastMode = pair.symbol;
        }
    }
    return STATUS_OK;
}

std::vector<int32_t> modelArrays(const kevo::FrequencyModel& m) {
    std::vector<int32_t> all;
    for (int32_t i = 0; i < m.symbolCount; ++i) all.push_back(m.symbolToIndex[i]);
    for (int32_t i = 0; i <= m.symbolCount; ++i) {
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
    ASSERT_EQ(actual->ioPos, expected->ioPos);
    EXPECT_EQ(Bytes(actual->ioBuffer, actual->ioBuffer + actual->ioPos),
              Bytes(expected->ioBuffer, expected->ioBuffer + expected->ioPos));
    for (int32_t slot = 0; slot < kevo::MODEL_COUNT; ++slot)
        EXPECT_EQ(modelArrays(actual->models[slot]), modelArrays(expected->models[slot])) << "model " << slot;
}

class RowEncoder : public testing_support::KernelTest {};

Bytes repeat(size_t count, uint8_t byte) { return Bytes(count, byte); }

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes joined(a.size() + b.size());
    std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), joined.begin()));
    return joined;
}

struct PairsCase {
    const char* what;
    int32_t width;
    std::vector<Bytes> rows;
    size_t checkedFrom; // rows before this one are coded by encodeRow on both states
    std::vector<Pair> pairs;
};

TEST_F(RowEncoder, CodesTheExpectedModesAndRunLengths) {
    const std::vector<Pair> alternating = {
        {40, 0}, {81, 1}, {82, 1}, {36, 0}, {81, 1}, {82, 1}, {0, 0}, {81, 1}, {82, 1}, {0, 0}, {81, 1}, {82, 1},
        {0, 0},  {81, 1}, {82, 1}, {0, 0},  {81, 1}, {82, 1}, {0, 7}, {7, 6},  {69, 5}, {59, 4}};
    const PairsCase cases[] = {
        {"white row", 16, {{0x00, 0x00}}, 0, {{40, 4}}},
        {"black row", 16, {{0xFF, 0xFF}}, 0, {{40, 0}, {81, 0}, {82, 16}}},
        {"black pixel 0", 16, {{0x80, 0x00}}, 0, {{40, 0}, {81, 0}, {82, 1}, {36, 4}}},
        {"white pixel 0", 16, {{0x7F, 0xFF}}, 0, {{40, 0}, {81, 1}, {82, 15}}},
        {"alternating", 16, {{0x55, 0x55}}, 0, alternating},
        {"row equal to its reference",
         16,
         {{0x38, 0x3C}, {0x38, 0x3C}},
         0,
         {{40, 0}, {81, 2}, {82, 3}, {36, 0}, {81, 5}, {82, 4}, {0, 4}, {4, 4}, {40, 4}, {40, 4}, {40, 4}, {40, 4}}},
        {"pass, then vertical at the edge", 16, {{0x60, 0x00}, {0x00, 0x00}}, 1, {{4, 8}, {44, 4}}},
        {"vertical left 3", 16, {{0x04, 0x00}, {0x20, 0x00}}, 1, {{4, 7}, {43, 7}, {70, 8}, {71, 4}}},
        {"vertical left 1", 16, {{0x04, 0x00}, {0x08, 0x00}}, 1, {{4, 5}, {41, 5}, {50, 4}}},
        {"vertical right 1 then horizontal", 16, {{0x04, 0x00}, {0x02, 0x00}}, 1, {{4, 3}, {39, 0}, {82, 1}, {81, 9}}},
        {"pass before vertical", 16, {{0x04, 0x00}, {0x01, 0x00}}, 1,
         {{4, 8}, {44, 0}, {81, 1}, {82, 1}, {72, 4}}},
        {"black, black, white", 16, {{0xFF, 0xFF}, {0xFF, 0xFF}, {0x00, 0x00}}, 1,
         {{36, 4}, {4, 4}, {40, 0}, {81, 16}, {82, 0}}},
        {"long black run", 6000, {repeat(750, 0xFF)}, 0,
         {{40, 0}, {81, 0}, {82, 103}, {82, 103}, {82, 76}, {82, 48}}},
        {"long white then black", 3000, {concat(repeat(328, 0x00), repeat(47, 0xFF))}, 0,
         {{40, 0}, {81, 103}, {81, 64}, {81, 0}, {82, 68}, {82, 56}}},
        {"padding 0", 12, {{0xFF, 0xF0}}, 0, {{40, 0}, {81, 0}, {82, 12}}},
        {"padding 1", 12, {{0xFF, 0xFF}}, 0, {{40, 0}, {81, 0}, {82, 12}}},
        {"black padding only", 12, {{0x00, 0x0F}}, 0, {{40, 4}}},
        {"one pixel", 1, {{0x80}, {0x80}, {0x00}}, 0, {{40, 5}, {41, 4}, {49, 4}, {40, 4}, {40, 3}}},
        {"width 0", 0, {{}, {}}, 0, {{40, 4}, {40, 4}}},
    };
    for (const PairsCase& c : cases) {
        SCOPED_TRACE(c.what);
        Coding actual(c.width, "actual");
        Coding expected(c.width, "expected");
        for (size_t i = 0; i < c.rows.size(); ++i) {
            ASSERT_EQ(kevo::encodeRow(actual.state, c.rows[i].data()), STATUS_OK);
            if (i < c.checkedFrom) {
                ASSERT_EQ(kevo::encodeRow(expected.state, c.rows[i].data()), STATUS_OK);
            }
        }
        ASSERT_EQ(replay(expected.state, c.pairs), STATUS_OK);
        expectSameCoding(actual.state, expected.state);
        EXPECT_EQ(actual.refLine(), c.rows.back());
        EXPECT_EQ(testing_support::hex(actual.finish()), testing_support::hex(expected.finish()));
    }
}

TEST_F(RowEncoder, WholeStreams) {
    struct Case {
        int32_t width;
        std::vector<Bytes> rows;
        Bytes stream;
    };
    const Case cases[] = {
        {16, {{0x00, 0x00}}, {0x78, 0x00, 0x00}},
        {16, {{0xFF, 0xFF}, {0xFF, 0xFF}}, {0xFF, 0xF4, 0xE2, 0x00, 0x00}},
        {0, {{}, {}}, {0x8A, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        Coding coding(c.width, "stream");
        for (const Bytes& row : c.rows) ASSERT_EQ(kevo::encodeRow(coding.state, row.data()), STATUS_OK);
        EXPECT_EQ(testing_support::hex(coding.finish()), testing_support::hex(c.stream)) << c.width;
    }
}

TEST_F(RowEncoder, RunLengthsSplitIntoMakeUpAndTerminatingSymbols) {
    struct Case {
        int32_t length;
        std::vector<int32_t> symbols;
    };
    const Case cases[] = {{0, {0}},           {63, {63}},          {64, {64, 0}},          {2559, {102, 63}},
                          {2560, {103, 0}},   {2623, {103, 63}},   {2624, {103, 64, 0}},   {3000, {103, 69, 56}},
                          {5120, {103, 103, 0}}, {6000, {103, 103, 76, 48}}};
    for (const int32_t model : {kevo::WHITE_RUN_MODEL, kevo::BLACK_RUN_MODEL}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.length);
            Coding actual(16, "actual");
            Coding expected(16, "expected");
            ASSERT_EQ(kevo::encodeRunLength(actual.state, model, c.length), STATUS_OK);
            std::vector<Pair> pairs;
            for (const int32_t symbol : c.symbols) pairs.push_back({model, symbol});
            ASSERT_EQ(replay(expected.state, pairs), STATUS_OK);
            expectSameCoding(actual.state, expected.state);
        }
    }
}

// A row with pixels [0, width) random; the padding bits of the last byte are `padding`'s bits.
Bytes randomRow(std::mt19937& random, int32_t width, uint8_t padding, int changeOneIn) {
    Bytes row(static_cast<size_t>(width + 7) / 8);
    int colour = static_cast<int>(random() % 2);
    for (int32_t p = 0; p < width; ++p) {
        if (random() % static_cast<unsigned>(changeOneIn) == 0) colour ^= 1;
        if (colour) row[static_cast<size_t>(p / 8)] |= static_cast<uint8_t>(0x80 >> (p % 8));
    }
    if (width % 8 != 0) row.back() |= static_cast<uint8_t>(padding & (0xFF >> (width % 8)));
    return row;
}

int32_t changesFromImaginaryWhite(const Bytes& row, int32_t width) {
    int32_t changes = 0;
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
        Coding clean(width, "clean");
        Coding padded(width, "padded");
        for (int i = 0; i < 40; ++i) {
            const std::mt19937 before = random;
            const Bytes row = randomRow(random, width, 0x00, 1 + i % 9);
            random = before;
            const Bytes dirty = randomRow(random, width, static_cast<uint8_t>(0xFF - i), 1 + i % 9);
            ASSERT_EQ(kevo::encodeRow(clean.state, row.data()), STATUS_OK);
            ASSERT_EQ(kevo::encodeRow(padded.state, dirty.data()), STATUS_OK);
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
        Coding actual(c.width, "actual");
        Coding expected(c.width, "expected");
        ASSERT_EQ(kevo::encodeRow(actual.state, c.row.data()), STATUS_OK);
        ASSERT_EQ(kevo::encodeRow(expected.state, c.row.data()), STATUS_OK);
        ASSERT_EQ(kevo::encodeRow(actual.state, c.row.data()), STATUS_OK);
        ASSERT_EQ(replay(expected.state, std::vector<Pair>(static_cast<size_t>(c.modes), {CONTEXT, 4})), STATUS_OK);
        expectSameCoding(actual.state, expected.state);
    }
}

// The modes of a row found the plain way, pixel by pixel from the definitions of the changing
// elements, as (model, symbol) pairs; `prev` and `last` are the mode history, carried along.
struct NaiveCoder {
    int32_t width;
    int32_t prev = kevo::INITIAL_MODE;
    int32_t last = kevo::INITIAL_MODE;

    static int px(const Bytes& r, int32_t p) { return (r[static_cast<size_t>(p / 8)] >> (7 - p % 8)) & 1; }

    void mode(std::vector<Pair>& pairs, int32_t symbol) {
        pairs.push_back({prev * 9 + last, symbol});
        prev = last;
        last = symbol;
    }
    static void runLength(std::vector<Pair>& pairs, int32_t model, int32_t n) {
        for (; n >= 2624; n -= 2560) pairs.push_back({model, 103});
        if (n >= 64) pairs.push_back({model, 63 + n / 64});
        pairs.push_back({model, n % 64});
    }

    std::vector<Pair> row(const Bytes& coding, const Bytes& ref) {
        std::vector<Pair> pairs;
        bool start = true;
        int32_t a0 = 0;
        for (;;) {
            const int colour = start ? 0 : px(coding, a0);
            const int32_t from = start ? 0 : a0 + 1;
            int32_t a1 = from;
            while (a1 < width && px(coding, a1) == colour) ++a1;
            int32_t b1 = from;
            while (b1 < width && !(px(ref, b1) != colour && (b1 == 0 ? 0 : px(ref, b1 - 1)) == colour)) ++b1;
            int32_t b2 = b1 + 1;
            while (b2 < width && px(ref, b2) == px(ref, b1)) ++b2;
            if (b1 >= width) b2 = width;
            if (b2 < a1) {
                mode(pairs, 8);
                a0 = b2;
            } else if (b1 - a1 >= -3 && b1 - a1 <= 3) {
                mode(pairs, b1 - a1 + 4);
                a0 = a1;
            } else {
                int32_t a2 = a1 + 1;
                while (a2 < width && px(coding, a2) == px(coding, a1)) ++a2;
                if (a1 >= width) a2 = width;
                mode(pairs, 0);
                runLength(pairs, colour ? 82 : 81, a1 - a0);
                runLength(pairs, colour ? 81 : 82, a2 - a1);
                a0 = a2;
            }
            start = false;
            if (a0 >= width) return pairs;
        }
    }
};

TEST_F(RowEncoder, AgreesWithAPixelByPixelCoderOnRandomPages) {
    std::mt19937 random(5);
    for (const int32_t width : {1, 2, 9, 77, 256, 3001}) {
        for (const int changeOneIn : {1, 2, 4, 60, 5000}) {
            SCOPED_TRACE(std::to_string(width) + " / " + std::to_string(changeOneIn));
            Coding actual(width, "actual");
            Coding expected(width, "expected");
            NaiveCoder naive{width};
            Bytes ref(static_cast<size_t>(width + 7) / 8, 0);
            for (int i = 0; i < 12; ++i) {
                // Every other row is a slightly shifted copy of the one above, as on real pages.
                Bytes row = i % 2 ? ref : randomRow(random, width, 0, changeOneIn);
                if (i % 2) {
                    for (size_t b = row.size(); b-- > 1;) row[b] = static_cast<uint8_t>((row[b] >> 1) | (row[b - 1] << 7));
                    row[0] >>= 1;
                    if (width % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
                }
                ASSERT_EQ(kevo::encodeRow(actual.state, row.data()), STATUS_OK);
                ASSERT_EQ(replay(expected.state, naive.row(row, ref)), STATUS_OK);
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
    const std::vector<Pair> pairs = NaiveCoder{width}.row(row, reference);

    bool failedOnMode = false;
    bool failedOnRunLength = false;
    for (int64_t write = 1;; ++write) {
        SCOPED_TRACE(write);
        int32_t expectedStatus = STATUS_OK;
        int32_t expectedHistory[2] = {};
        kernel::reset();
        kernel::faults().shortWrite = write;
        {
            Coding expected(width, "expected", 4);
            std::memcpy(expected.state->refLine, reference.data(), reference.size());
            CoderState* s = expected.state;
            for (const Pair& pair : pairs) {
                expectedStatus = replay(s, {pair});
                if (expectedStatus == STATUS_OK) continue;
                (pair.slot < kevo::MODE_MODELS ? failedOnMode : failedOnRunLength) = true;
                break;
            }
            expectedHistory[0] = s->prevMode;
            expectedHistory[1] = s->lastMode;
        }
        kernel::reset();
        kernel::faults().shortWrite = write;
        {
            Coding actual(width, "actual", 4);
            std::memcpy(actual.state->refLine, reference.data(), reference.size());
            const int32_t status = kevo::encodeRow(actual.state, row.data());
            EXPECT_EQ(status, expectedStatus);
            EXPECT_EQ(actual.state->prevMode, expectedHistory[0]);
            EXPECT_EQ(actual.state->lastMode, expectedHistory[1]);
            EXPECT_EQ(actual.refLine(), status == STATUS_OK ? row : reference);
        }
        if (expectedStatus == STATUS_OK) break;
        EXPECT_EQ(expectedStatus, STATUS_FILE_WRITE);
    }
    EXPECT_TRUE(failedOnMode);
    EXPECT_TRUE(failedOnRunLength);
}

} // namespace
