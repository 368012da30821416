// The adaptive frequency model: initial ranks and counts, the move to the front of a group of
// equal counts, halving at the limit, and the invariants under long random update sequences.
#include <gtest/gtest.h>

#include <kevo/filter.h>

#include <random>
#include <span>
#include <vector>

#include "coder/frequency_model.h"
#include "coder_test_support.h"

namespace {

using kevo::FrequencyModel;
using kevo::FREQ_LIMIT;

using ModelTest = coder_test::CoderTest;

struct ModelGuard {
    FrequencyModel model{};
    explicit ModelGuard(int32_t n) { EXPECT_EQ(kevo::initModel(&model, n), STATUS_OK); }
    ~ModelGuard() {
        if (model.symbolCount != 0) kevo::releaseModel(&model);
    }
    std::vector<uint32_t> freq() const { return {model.freq, model.freq + model.symbolCount + 1}; }
    std::vector<uint32_t> cumFreq() const { return {model.cumFreq, model.cumFreq + model.symbolCount + 1}; }
    std::vector<int32_t> ranks() const { return {model.indexToSymbol + 1, model.indexToSymbol + model.symbolCount + 1}; }
    void count(int32_t symbol) { kevo::updateModel(&model, model.symbolToIndex[symbol]); }
};

// Invariants 1-5 of a model; returns a description of the first one broken, or "".
std::string brokenInvariant(const FrequencyModel& m) {
    const int32_t n = m.symbolCount;
    if (m.freq[0] != 0) return "freq[0] is not 0";
    for (int32_t i = 1; i <= n; ++i) {
        if (m.freq[i] < 1) return "freq[" + std::to_string(i) + "] is 0";
        if (i > 1 && m.freq[i - 1] < m.freq[i]) return "counts not sorted at rank " + std::to_string(i);
        if (m.cumFreq[i - 1] != m.cumFreq[i] + m.freq[i]) return "cumFreq wrong at " + std::to_string(i);
    }
    if (m.cumFreq[n] != 0) return "cumFreq[n] is not 0";
    for (int32_t s = 0; s < n; ++s) {
        const int32_t r = m.symbolToIndex[s];
        if (r < 1 || r > n || m.indexToSymbol[r] != s) return "rank maps broken at symbol " + std::to_string(s);
    }
    if (m.cumFreq[0] > FREQ_LIMIT) return "total above the limit";
    return "";
}

TEST_F(ModelTest, NewModelRanksSymbolsInOrderWithCountOne) {
    for (int32_t n : {kevo::MODE_SYMBOLS, kevo::RUN_SYMBOLS}) {
        ModelGuard g(n);
        EXPECT_EQ(g.model.symbolCount, n);
        EXPECT_EQ(brokenInvariant(g.model), "");
        for (int32_t i = 0; i <= n; ++i) {
            EXPECT_EQ(g.model.cumFreq[i], static_cast<uint32_t>(n - i));
            EXPECT_EQ(g.model.freq[i], i == 0 ? 0u : 1u);
        }
        for (int32_t s = 0; s < n; ++s) EXPECT_EQ(g.model.symbolToIndex[s], s + 1);
    }
}

TEST_F(ModelTest, CountedSymbolMovesToFrontOfItsGroup) {
    struct Case {
        std::vector<int32_t> counted;
        std::vector<int32_t> symbolsByRank;
        std::vector<uint32_t> freq;
        std::vector<uint32_t> cumFreq;
    };
    const Case cases[] = {
        {{4}, {4, 1, 2, 3, 0, 5, 6, 7, 8}, {0, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {10, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {{4, 0}, {4, 0, 2, 3, 1, 5, 6, 7, 8}, {0, 2, 2, 1, 1, 1, 1, 1, 1, 1}, {11, 9, 7, 6, 5, 4, 3, 2, 1, 0}},
        // symbol 0 (rank 2, count 2) joins the front of the group of 2s, then leads alone.
        {{4, 0, 0}, {0, 4, 2, 3, 1, 5, 6, 7, 8}, {0, 3, 2, 1, 1, 1, 1, 1, 1, 1}, {12, 9, 7, 6, 5, 4, 3, 2, 1, 0}},
        // the last rank walks the whole group of 1s up to rank 1.
        {{8}, {8, 1, 2, 3, 4, 5, 6, 7, 0}, {0, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {10, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        ModelGuard g(kevo::MODE_SYMBOLS);
        for (int32_t s : c.counted) g.count(s);
        EXPECT_EQ(g.ranks(), c.symbolsByRank);
        EXPECT_EQ(g.freq(), c.freq);
        EXPECT_EQ(g.cumFreq(), c.cumFreq);
        EXPECT_EQ(brokenInvariant(g.model), "");
    }
}

TEST_F(ModelTest, CountingRankOneNeverExchanges) {
    ModelGuard g(kevo::RUN_SYMBOLS);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> symbol(0, kevo::RUN_SYMBOLS - 1);
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 50; ++i) g.count(symbol(rng));
        const std::vector<int32_t> before = g.ranks();
        const std::vector<uint32_t> freq = g.freq();
        kevo::updateModel(&g.model, 1);
        EXPECT_EQ(g.ranks(), before);
        EXPECT_EQ(g.model.freq[1], freq[1] + 1);
        EXPECT_EQ(g.model.freq[2], freq[2]);
    }
}

// The total reaches the limit after limit - n updates and the next update halves it first.
TEST_F(ModelTest, HalvesOnTheUpdateAfterTheTotalReachesTheLimit) {
    {
        ModelGuard g(kevo::MODE_SYMBOLS);
        for (int i = 0; i < 32758; ++i) g.count(0);
        EXPECT_EQ(g.freq(), (std::vector<uint32_t>{0, 32759, 1, 1, 1, 1, 1, 1, 1, 1}));
        EXPECT_EQ(g.model.cumFreq[0], FREQ_LIMIT);
        g.count(0);
        EXPECT_EQ(g.freq(), (std::vector<uint32_t>{0, 16381, 1, 1, 1, 1, 1, 1, 1, 1}));
        EXPECT_EQ(g.model.cumFreq[0], 16389u);
        EXPECT_EQ(g.model.cumFreq[1], 8u);
        EXPECT_EQ(brokenInvariant(g.model), "");
    }
    {
        ModelGuard g(kevo::RUN_SYMBOLS);
        for (int i = 0; i < 32662; ++i) g.count(5);
        EXPECT_EQ(g.model.cumFreq[0], FREQ_LIMIT - 1);
        g.count(5); // no halving below the limit
        EXPECT_EQ(g.model.cumFreq[0], FREQ_LIMIT);
        g.count(7); // halves (32664 -> 16332, the 1s stay 1), then counts symbol 7
        EXPECT_EQ(g.model.freq[1], 16332u);
        EXPECT_EQ(g.model.cumFreq[0], 16332u + 103u + 1u);
        EXPECT_EQ(g.model.indexToSymbol[2], 7);
        EXPECT_EQ(brokenInvariant(g.model), "");
    }
}

// The updates specialised for the nine-symbol and the 104-symbol alphabets (vector adds over
// the cumulative counts) leave every array as the generic update does, for ranks on both sides
// of the vector part and across halvings.
template <int32_t Symbols>
void expectSpecialisedUpdateMatchesGeneric() {
    ModelGuard special(Symbols);
    ModelGuard generic(Symbols);
    std::mt19937 rng(Symbols);
    std::geometric_distribution<int32_t> skewed(0.15);
    for (int i = 0; i < 80000; ++i) {
        const int32_t rank = 1 + skewed(rng) % Symbols;
        kevo::countSymbol<Symbols>(&special.model, rank);
        kevo::countSymbol(&generic.model, rank);
        ASSERT_EQ(special.cumFreq(), generic.cumFreq()) << "update " << i << ", rank " << rank;
        ASSERT_EQ(special.freq(), generic.freq()) << "update " << i;
        ASSERT_EQ(special.ranks(), generic.ranks()) << "update " << i;
    }
}

TEST_F(ModelTest, SpecialisedUpdatesMatchTheGenericOne) {
    expectSpecialisedUpdateMatchesGeneric<kevo::MODE_SYMBOLS>();
    expectSpecialisedUpdateMatchesGeneric<kevo::RUN_SYMBOLS>();
}

TEST_F(ModelTest, InvariantsHoldAfterRandomUpdates) {
    for (int32_t n : {kevo::MODE_SYMBOLS, kevo::RUN_SYMBOLS}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            ModelGuard g(n);
            std::mt19937 rng(seed * 977 + static_cast<uint32_t>(n));
            // Mostly a skewed source so that the total keeps hitting the limit, with bursts of
            // uniform symbols that reshuffle the ranks.
            std::geometric_distribution<int32_t> skewed(seed == 1 ? 0.9 : 0.2);
            std::uniform_int_distribution<int32_t> uniform(0, n - 1);
            int halvings = 0;
            for (int i = 0; i < 120000; ++i) {
                const int32_t s = (i / 3000) % 4 == 3 ? uniform(rng) : skewed(rng) % n;
                const uint32_t totalBefore = g.model.cumFreq[0];
                g.count(s);
                if (g.model.cumFreq[0] != totalBefore + 1) ++halvings;
                const std::string broken = brokenInvariant(g.model);
                ASSERT_EQ(broken, "") << "n " << n << " seed " << seed << " update " << i;
            }
            EXPECT_GE(halvings, 3);
        }
    }
}

TEST_F(ModelTest, FailedAllocationFreesTheArraysAlreadyAllocated) {
    for (int failing = 1; failing <= 4; ++failing) {
        kernel::reset();
        kernel::faults().failAllocation = failing;
        FrequencyModel model{};
        EXPECT_EQ(kevo::initModel(&model, kevo::MODE_SYMBOLS), STATUS_NO_MEMORY);
        EXPECT_EQ(model.symbolCount, 0);
        EXPECT_EQ(kernel::liveBlocks(), 0);
        EXPECT_TRUE(kernel::errors().empty());
        EXPECT_EQ(kernel::counters().allocations, failing);
    }
}

} // namespace
