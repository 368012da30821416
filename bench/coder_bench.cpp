// Speed of the arithmetic coder on a symbol mix like that of scanned text pages: mostly mode
// symbols from skewed distributions, chosen in the context of the two modes before, and about
// one symbol in five a run length. Reports the time per coded symbol.
#include <benchmark/benchmark.h>

#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <random>
#include <vector>

#include "support/reference_coder.h"
#include "coder/arithmetic_decoder.h"
#include "coder/arithmetic_encoder.h"
#include "coder/coder_state.h"
#include "support/instrumented_kernel.h"
#include "rows/mode_symbols.h"

namespace {

using kevo::CoderState;

// The slot indexes the model array of the coder state. Both benchmarks walk the same list, so
// encoder and decoder pick the same model for each symbol and their models stay in step.
struct Coded {
    int32_t slot;
    int32_t symbol;
};

constexpr size_t SYMBOLS = 1 << 20;
constexpr uint32_t BUFFER = 32768;

// Modes: vertical 0 most of the time, its neighbours next, horizontal often enough that its
// run lengths make about a fifth of all symbols; runs of 0-bits longer than runs of 1-bits,
// with a make-up symbol now and then.
std::vector<Coded> pageLikeSymbols(size_t count) {
    // A fixed seed gives the same list on each run with a given standard library; the
    // distributions may differ between libraries.
    std::mt19937 rng(2024);
    // The weights are relative. They sum to 96, so index 4 is drawn with probability 62/96, about
    // 65%.
    std::discrete_distribution<int32_t> mode({9, 0.3, 1.2, 9, 62, 9, 1.2, 0.3, 4});
    std::geometric_distribution<int32_t> whiteRun(0.06);
    std::geometric_distribution<int32_t> blackRun(0.25);
    std::uniform_int_distribution<int32_t> percent(0, 99);
    std::vector<Coded> symbols;
    // The last pass may start at count - 1 and add a mode and two symbols per run, five in all,
    // which ends at count + 4 without reallocating.
    symbols.reserve(count + 4);
    int32_t prevMode = kevo::INITIAL_MODE, lastMode = kevo::INITIAL_MODE;
    while (symbols.size() < count) {
        const int32_t m = mode(rng);
        symbols.push_back({kevo::modeContext(prevMode, lastMode), m});
        prevMode = lastMode;
        lastMode = m;
        if (m != kevo::MODE_HORIZONTAL) continue;
        for (int32_t colour : {0, 1}) {
            const int32_t run = colour ? blackRun(rng) : whiteRun(rng) + (percent(rng) < 8 ? 200 : 0);
            // A run of 215 gives 215 / 64 = 3, so MAX_TERMINATING + 3 goes first and 215 % 64 = 23
            // follows. The cap of 40 bounds the symbol.
            if (run > kevo::MAX_TERMINATING)
                symbols.push_back({kevo::runModel(colour), kevo::MAX_TERMINATING + std::min(run / 64, 40)});
            symbols.push_back({kevo::runModel(colour), run % 64});
        }
    }
    // Cuts the overshoot, possibly in the middle of a run, so that the counters can rely on
    // exactly SYMBOLS symbols per pass.
    symbols.resize(count);
    return symbols;
}

const std::vector<Coded>& symbols() {
    static const std::vector<Coded> s = pageLikeSymbols(SYMBOLS);
    return s;
}

// The caller owns the state and destroys it before closing the handle. The bit mask differs by
// direction: 0x80 to encode, 0 to decode.
CoderState* newState(int32_t handle, uint8_t bitMask) {
    CoderState* state = nullptr;
    if (kevo::createRowState(&state, handle, 2480, BUFFER) != STATUS_OK) return nullptr;
    state->bitMask = bitMask;
    return state;
}

int32_t openOut() {
    return hostOpen("bench.out", HOST_OPEN_BINARY | HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE,
                    HOST_PERMISSION_WRITE);
}

std::vector<uint8_t> encodedStream() {
    kernel::reset();
    const int32_t handle = openOut();
    CoderState* state = newState(handle, 0x80);
    for (const Coded& c : symbols()) kevo::encodeSymbol(state, &state->models[c.slot], c.symbol);
    // The coder still holds pending output after the last symbol, so this must run before the file
    // is read.
    kevo::finishEncoding(state);
    kevo::destroyCoderState(state);
    hostClose(handle);
    return kernel::file("bench.out").value();
}

void setCounters(benchmark::State& bench) {
    // Inverting the rate turns symbols per second into seconds per symbol: 10 passes in 0.1 s are
    // 10485760 symbols, about 9.5 ns each.
    const auto coded = static_cast<int64_t>(SYMBOLS) * static_cast<int64_t>(bench.iterations());
    bench.SetItemsProcessed(coded);
    bench.counters["per_symbol"] = benchmark::Counter(static_cast<double>(coded),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void encodeSymbols(benchmark::State& bench) {
    const std::vector<Coded>& input = symbols();
    // Each pass gets an empty file and a new state outside the timer, so no pass inherits what an
    // earlier one left in its models.
    for (auto _ : bench) {
        bench.PauseTiming();
        kernel::reset();
        const int32_t handle = openOut();
        CoderState* state = newState(handle, 0x80);
        bench.ResumeTiming();
        for (const Coded& c : input) kevo::encodeSymbol(state, &state->models[c.slot], c.symbol);
        // Makes the coder's result observable, so the loop cannot be dropped. The timed part holds
        // the encodeSymbol calls without the final flush.
        benchmark::DoNotOptimize(state->low);
        bench.PauseTiming();
        kevo::destroyCoderState(state);
        hostClose(handle);
        bench.ResumeTiming();
    }
    setCounters(bench);
}
BENCHMARK(encodeSymbols)->Unit(benchmark::kMillisecond);

void decodeSymbols(benchmark::State& bench) {
    const std::vector<Coded>& input = symbols();
    const std::vector<uint8_t> stream = encodedStream();
    // A stream of 262144 bytes would give 2097152 / 1048576 = 2 bits per symbol.
    bench.counters["bits_per_symbol"] = static_cast<double>(stream.size() * 8) / static_cast<double>(SYMBOLS);
    int64_t mismatches = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        kernel::reset();
        kernel::setFile("bench.in", stream);
        const int32_t handle = hostOpen("bench.in", HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
        CoderState* state = newState(handle, 0);
        kevo::startDecoding(state);
        bench.ResumeTiming();
        for (const Coded& c : input) {
            int32_t symbol = 0;
            kevo::decodeSymbol(state, &state->models[c.slot], &symbol);
            // Adding the comparison result uses each decoded symbol without a branch; the verdict
            // waits until after the timed loop.
            mismatches += symbol != c.symbol;
        }
        bench.PauseTiming();
        kevo::destroyCoderState(state);
        hostClose(handle);
        bench.ResumeTiming();
    }
    if (mismatches != 0) bench.SkipWithError("decoded symbols differ from the coded ones");
    setCounters(bench);
}
BENCHMARK(decodeSymbols)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
