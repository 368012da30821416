// An adaptive frequency model of one alphabet: symbols ranked by count (rank 1 the most
// frequent), cumulative counts for the arithmetic coder, all counts halved when the total
// reaches FREQ_LIMIT.
#pragma once

#include <cstdint>
#include <cstring>

namespace kevo {

inline constexpr uint32_t FREQ_LIMIT = 32767;
inline constexpr int32_t MODE_SYMBOLS = 9;
inline constexpr int32_t RUN_SYMBOLS = 104;

struct FrequencyModel {
    int32_t symbolCount;     // n; 0 marks a model without arrays
    int32_t* symbolToIndex;  // n entries: the rank (1..n) of each symbol
    int32_t* indexToSymbol;  // n + 1 entries: the symbol at each rank; entry 0 unused
    uint32_t* freq;          // n + 1 entries: the count at each rank; freq[0] = 0
    uint32_t* cumFreq;       // n + 1 entries: cumFreq[i] = sum of freq[j] for j > i
};

// Allocates the four arrays (symbolToIndex, indexToSymbol, freq, cumFreq) for symbolCount >= 2
// (the coder divides by totals of 2 and more) and gives every symbol s the count 1 and the rank
// s + 1. On failure frees what it allocated, leaves symbolCount 0 and returns STATUS_NO_MEMORY.
int32_t initModel(FrequencyModel* model, int32_t symbolCount);

// Frees the arrays in the order freq, indexToSymbol, symbolToIndex, cumFreq.
int32_t releaseModel(FrequencyModel* model);

// Counts one occurrence of the symbol now at `rank`: halves first if the total has reached
// FREQ_LIMIT, moves the symbol to the front of its group of equal counts, and adds 1.
// `Symbols` is the alphabet size when the caller knows it (the loops then have fixed bounds and
// no data-dependent branches), or 0 for any model.
template <int32_t Symbols = 0>
[[gnu::always_inline]] inline void countSymbol(FrequencyModel* model, int32_t rank) {
    const int32_t n = Symbols != 0 ? Symbols : model->symbolCount;
    uint32_t* const freq = model->freq;
    uint32_t* const cumFreq = model->cumFreq;
    if (cumFreq[0] >= FREQ_LIMIT) [[unlikely]] {
        uint32_t sum = 0;
        for (int32_t i = n; i >= 1; --i) {
            cumFreq[i] = sum;
            freq[i] = (freq[i] + 1) / 2;
            sum += freq[i];
        }
        cumFreq[0] = sum;
    }
    int32_t k = rank;
    const uint32_t count = freq[rank];
    while (freq[k - 1] == count) --k;
    if (k < rank) {
        int32_t* const indexToSymbol = model->indexToSymbol;
        const int32_t moved = indexToSymbol[k];
        const int32_t counted = indexToSymbol[rank];
        indexToSymbol[k] = counted;
        indexToSymbol[rank] = moved;
        model->symbolToIndex[moved] = rank;
        model->symbolToIndex[counted] = k;
    }
    freq[k] = count + 1;
    // Every cumulative count above rank k grows by one; for a small alphabet all entries that
    // can grow are visited, adding 1 or 0, which leaves no branch on k.
    if constexpr (Symbols == MODE_SYMBOLS) {
        // Entries 0..8 (entry 9 is always 0): eight in two 4-lane words, adding 1 where i < k.
        typedef int32_t Lanes __attribute__((vector_size(16)));
        Lanes low;
        Lanes high;
        std::memcpy(&low, cumFreq, sizeof low);
        std::memcpy(&high, cumFreq + 4, sizeof high);
        const Lanes firstIndexes = {0, 1, 2, 3};
        const Lanes nextIndexes = {4, 5, 6, 7};
        low -= firstIndexes < k; // a true lane is -1
        high -= nextIndexes < k;
        std::memcpy(cumFreq, &low, sizeof low);
        std::memcpy(cumFreq + 4, &high, sizeof high);
        cumFreq[8] += k > 8 ? 1u : 0u;
    } else if (Symbols == RUN_SYMBOLS && k <= 16) {
        // The likelier run lengths: entries 0..15 in four 4-lane words, adding 1 where i < k.
        typedef int32_t Lanes __attribute__((vector_size(16)));
        for (int32_t base = 0; base < 16; base += 4) {
            Lanes lanes;
            std::memcpy(&lanes, cumFreq + base, sizeof lanes);
            const Lanes indexes = Lanes{0, 1, 2, 3} + base;
            lanes -= indexes < k;
            std::memcpy(cumFreq + base, &lanes, sizeof lanes);
        }
    } else {
        for (int32_t i = 0; i < k; ++i) ++cumFreq[i];
    }
}

// countSymbol for rank 1, where the likeliest symbol stays and only its count and the total
// grow. A caller that has just branched on rank 1 (the decoder's search) can so skip the rest;
// the encoder's rank has no such branch before it, and a new one there costs more than it saves.
template <int32_t Symbols = 0>
[[gnu::always_inline]] inline void countFirstRank(FrequencyModel* model) {
    if (model->cumFreq[0] >= FREQ_LIMIT) [[unlikely]] {
        countSymbol<Symbols>(model, 1);
        return;
    }
    ++model->freq[1];
    ++model->cumFreq[0];
}

inline void updateModel(FrequencyModel* model, int32_t rank) { countSymbol(model, rank); }

} // namespace kevo
