// kevo_page_timer: kevo's save and load of every corpus page, timed alone, with nothing but the
// module and the lean in-memory kernel, so that the same program builds for Linux and for 32-bit
// Windows (where the benchmark's peers are not available) and the two builds can be compared
// page by page. Prints, per page, the coded symbols and the milliseconds of one save and one
// load, then the totals, the nanoseconds per symbol and a last line `total SAVE_MS LOAD_MS`
// that bench/run_win32.sh reads.
//
// Flags: --corpus=DIR (default: the configured corpus folder), --min-ms=N (the least time of
// one measurement, default 40), --repeats=N (measurements per page and direction, the fastest
// counts; default 5).
#include <kevo/filter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs.h"
#include "images.h"

#ifndef KEVO_BENCH_CORPUS_DIR
#define KEVO_BENCH_CORPUS_DIR ""
#endif

namespace {

using bench::Encoded;
using bench::Image;

inline int32_t pixel(const Image& image, const uint8_t* row, int32_t x) {
    return x < image.width ? (row[x >> 3] >> (7 - (x & 7))) & 1 : 0;
}

// The next position from x on whose pixel differs from `colour` (the width if none).
int32_t runEnd(const Image& image, const uint8_t* row, int32_t x, int32_t colour) {
    while (x < image.width && pixel(image, row, x) == colour) ++x;
    return x;
}

int64_t runSymbols(int32_t length) {
    int64_t symbols = 1;
    int32_t n = length;
    while (n > 2623) {
        ++symbols;
        n -= 2560;
    }
    return symbols + (n >= 64 ? 1 : 0);
}

// The symbols the coder codes for `image`: one per mode, and the run-length symbols of every
// horizontal mode. Pixel by pixel, once per page: only the count matters here.
int64_t codedSymbols(const Image& image) {
    std::vector<uint8_t> blank(static_cast<size_t>(image.rowBytes()) + 1, 0);
    const uint8_t* ref = blank.data();
    int64_t symbols = 0;
    const int32_t w = image.width;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.row(y);
        int32_t a0 = 0;
        int32_t colour = 0;
        bool first = true;
        for (;;) {
            // a1, b1, b2 as the row encoder finds them; the row starts at an imaginary colour-0
            // pixel before pixel 0.
            const int32_t a1 = first ? runEnd(image, row, 0, 0) : runEnd(image, row, a0, colour);
            int32_t b1 = first ? runEnd(image, ref, 0, 0) : a0 + 1;
            if (!first) {
                // the first change right of a0 to the other colour
                while (b1 < w && !(pixel(image, ref, b1) != colour && pixel(image, ref, b1 - 1) == colour)) ++b1;
            }
            const int32_t b2 = b1 < w ? runEnd(image, ref, b1, pixel(image, ref, b1)) : w;
            ++symbols;
            if (b2 < a1) {
                a0 = b2;
            } else if (b1 - a1 >= -3 && b1 - a1 <= 3) {
                a0 = a1;
            } else {
                const int32_t a2 = a1 == w ? a1 : runEnd(image, row, a1, pixel(image, row, a1));
                symbols += runSymbols(a1 - a0) + runSymbols(a2 - a1);
                a0 = a2;
            }
            first = false;
            if (a0 >= w) break;
            colour = pixel(image, row, a0);
        }
        ref = row;
    }
    return symbols;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fastest of `repeats` measurements of `job`, each the mean over as many calls as fill
// `minMs`, in milliseconds per call.
template <class Job>
double fastestMs(Job job, int repeats, double minMs) {
    using Clock = std::chrono::steady_clock;
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        int calls = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            job();
            ++calls;
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        } while (elapsed < minMs);
        best = std::min(best, elapsed / calls);
    }
    return best;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

} // namespace

int main(int argc, char** argv) {
    std::string corpus = KEVO_BENCH_CORPUS_DIR;
    double minMs = 40;
    int repeats = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--corpus=", 0) == 0) {
            corpus = arg.substr(9);
        } else if (arg.rfind("--min-ms=", 0) == 0) {
            minMs = std::atof(arg.c_str() + 9);
        } else if (arg.rfind("--repeats=", 0) == 0) {
            repeats = std::max(1, std::atoi(arg.c_str() + 10));
        } else {
            std::fprintf(stderr, "usage: %s [--corpus=DIR] [--min-ms=N] [--repeats=N]\n", argv[0]);
            return 2;
        }
    }
    const std::vector<Image> pages = bench::readCorpus(corpus);
    if (pages.empty()) {
        std::fprintf(stderr, "no pages in '%s'\n", corpus.c_str());
        return 2;
    }

    std::printf("%-20s %10s %10s %10s %10s %9s %9s\n", "page", "Mpixel", "symbols", "save ms", "load ms",
                "save ns/s", "load ns/s");
    double saveTotal = 0;
    double loadTotal = 0;
    int64_t symbolTotal = 0;
    std::vector<double> saveRates;
    std::vector<double> loadRates;
    int failures = 0;
    for (const Image& page : pages) {
        Encoded encoded;
        std::string error;
        Image decoded = bench::blankImage(page.name, page.width, page.height);
        const bench::Codec& kevo = bench::kevoCodec();
        if (!kevo.encode(page, encoded, error) || !kevo.decode(encoded, decoded, error) || decoded.bits != page.bits) {
            std::printf("%-20s FAILED %s\n", page.name.c_str(), error.empty() ? "pixels differ" : error.c_str());
            ++failures;
            continue;
        }
        const std::vector<uint8_t> reference = readFile(corpus + "/kevo/" + page.name + ".kevo");
        if (!reference.empty() && reference != encoded.bytes) {
            std::printf("%-20s FAILED differs from the reference file\n", page.name.c_str());
            ++failures;
            continue;
        }
        const double saveMs = fastestMs([&] { kevo.encode(page, encoded, error); }, repeats, minMs);
        const double loadMs = fastestMs([&] { kevo.decode(encoded, decoded, error); }, repeats, minMs);
        const int64_t symbols = codedSymbols(page);
        saveTotal += saveMs;
        loadTotal += loadMs;
        symbolTotal += symbols;
        saveRates.push_back(saveMs * 1e6 / static_cast<double>(symbols));
        loadRates.push_back(loadMs * 1e6 / static_cast<double>(symbols));
        std::printf("%-20s %10.2f %10lld %10.3f %10.3f %9.1f %9.1f\n", page.name.c_str(),
                    static_cast<double>(page.pixels()) / 1e6, static_cast<long long>(symbols), saveMs, loadMs,
                    saveRates.back(), loadRates.back());
    }
    std::printf("%-20s %10s %10lld %10.3f %10.3f %9.1f %9.1f\n", "all pages", "", static_cast<long long>(symbolTotal),
                saveTotal, loadTotal, saveTotal * 1e6 / static_cast<double>(symbolTotal),
                loadTotal * 1e6 / static_cast<double>(symbolTotal));
    std::printf("median ns per symbol: save %.1f, load %.1f\n", median(saveRates), median(loadRates));
    std::printf("total %.3f %.3f\n", saveTotal, loadTotal);
    return failures == 0 ? 0 : 1;
}
