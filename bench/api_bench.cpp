// kevo_api_bench: what the in-memory C API costs over the module itself. For every reference
// file of the corpus (or a page of its own without one) it times, interleaved and keeping the
// fastest of many runs:
//   fltLoad          the module alone: fltLoad with the file's geometry, on the lean in-memory
//                    kernel, every RunList handed to a putRow that keeps nothing
//   fltLoad+paint    the same with every RunList painted into a packed bitmap, as any host
//                    does: the plain host that the API is measured against
//   kevoDecodeInto   probe + decode into a buffer the caller reuses
//   kevoDecode       the same into a block the library allocates (and kevoFree)
//   kevoDecodeRows   probe + decode with every row handed to a sink that keeps nothing
//   kevoProbe        the header and the palette only
// and prints the time per page and the API's overhead (kevoDecodeInto over fltLoad+paint), per
// page and in total.
//
//   kevo_api_bench [--corpus=DIR] [--seconds=S] [--case=NAME --rounds=N]
// S is the least time per case and page (default 0.3). --case runs one case N times a page and
// prints nothing but a line a page: for instruction counts under callgrind, e.g.
//   valgrind --tool=callgrind kevo_api_bench --case=kevoDecodeInto --rounds=3
#include <kevo/filter.h>
#include <kevo/kernel_extras.h>
#include <kevo/kevo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "filter_calls.h"
#include "run_painting.h"
#include "support/memory_kernel.h"

namespace {

struct Page {
    std::string name;
    std::vector<uint8_t> file;
    KevoInfo info{};
};

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines of short strokes on a white A4 page at 300 dpi, for runs without the corpus.
Page syntheticPage() {
    const int32_t width = 2480, height = 3500;
    const size_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * height, 0);
    uint32_t state = 12345;
    for (int32_t y = 200; y + 40 < height - 200; y += 60)
        for (int32_t x = 200; x < width - 200; x += 3) {
            state = state * 1664525u + 1013904223u;
            if ((state >> 28) < 5) continue;
            for (int32_t dy = 0; dy < static_cast<int32_t>(10 + (state >> 24) % 30); ++dy)
                rows[static_cast<size_t>(y + dy) * rowBytes + static_cast<size_t>(x / 8)] |=
                    static_cast<uint8_t>(0x80u >> (x % 8));
        }
    Page page{"synthetic-text", {}, {}};
    uint8_t* out = nullptr;
    size_t size = 0;
    if (kevoEncode(rows.data(), rowBytes, width, height, nullptr, &out, &size) == KEVO_OK)
        page.file.assign(out, out + size);
    kevoFree(out);
    return page;
}

int32_t KEVO_CALL discardRow(uintptr_t, FltBitmap*, const void*, uint32_t, int32_t, int32_t, uintptr_t) {
    return STATUS_OK;
}

// What every host does with a row: its RunList painted into the packed bitmap.
struct Bitmap {
    uint8_t* bits;
    size_t rowBytes;
    uint32_t width;
};

int32_t KEVO_CALL paintRow(uintptr_t userData, FltBitmap*, const void* runList, uint32_t, int32_t row, int32_t,
                           uintptr_t) {
    const auto* bitmap = reinterpret_cast<const Bitmap*>(userData);
    uint8_t* packed = bitmap->bits + static_cast<size_t>(row) * bitmap->rowBytes;
    std::memset(packed, 0, bitmap->rowBytes);
    return kevo_host::paintRuns(runList, bitmap->width, packed) ? STATUS_OK : STATUS_BAD_STREAM;
}

// fltLoad alone, on the lean kernel (the API in libkevoapi.so keeps its own module and kernel
// to itself); rows discarded or painted into `bits`.
int moduleLoad(const Page& page, uint8_t* bits) {
    static const char* const NAME = "api-bench.kevo";
    memory_kernel::attach(NAME, const_cast<std::vector<uint8_t>*>(&page.file)); // only read
    FltBitmap bitmap{};
    bitmap.width = page.info.width;
    bitmap.height = page.info.height;
    Bitmap target{bits, (static_cast<size_t>(page.info.width) + 7) / 8, static_cast<uint32_t>(page.info.width)};
    const int status = kevo_host::load(NAME, bitmap, bits != nullptr ? paintRow : discardRow, &target);
    if (bitmap.palette != 0) hostReleasePalette(bitmap.palette);
    memory_kernel::detach(NAME);
    return status;
}

struct Case {
    const char* name;
    std::function<int(const Page&, std::vector<uint8_t>&)> run;
};

const Case CASES[] = {
    {"fltLoad", [](const Page& page, std::vector<uint8_t>&) { return moduleLoad(page, nullptr); }},
    {"fltLoad+paint", [](const Page& page, std::vector<uint8_t>& buffer) { return moduleLoad(page, buffer.data()); }},
    {"kevoDecodeInto",
     [](const Page& page, std::vector<uint8_t>& buffer) {
         const size_t rowBytes = (static_cast<size_t>(page.info.width) + 7) / 8;
         return kevoDecodeInto(page.file.data(), page.file.size(), buffer.data(), buffer.size(), rowBytes, nullptr,
                               nullptr);
     }},
    {"kevoDecode",
     [](const Page& page, std::vector<uint8_t>&) {
         uint8_t* out = nullptr;
         size_t size = 0;
         const int status = kevoDecode(page.file.data(), page.file.size(), &out, &size, nullptr);
         kevoFree(out);
         return status;
     }},
    {"kevoDecodeRows",
     [](const Page& page, std::vector<uint8_t>&) {
         auto sink = [](void*, int32_t, const uint8_t*, size_t) { return 0; };
         return kevoDecodeRows(page.file.data(), page.file.size(), sink, nullptr, nullptr, nullptr);
     }},
    {"kevoProbe",
     [](const Page& page, std::vector<uint8_t>&) {
         KevoInfo info{};
         return kevoProbe(page.file.data(), page.file.size(), &info);
     }},
};
constexpr size_t CASE_COUNT = std::size(CASES);

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path corpus = KEVO_BENCH_CORPUS_DIR;
    double least = 0.3;
    std::string only;
    int rounds = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--corpus=", 0) == 0) {
            corpus = arg.substr(9);
        } else if (arg.rfind("--seconds=", 0) == 0) {
            least = std::stod(arg.substr(10));
        } else if (arg.rfind("--case=", 0) == 0) {
            only = arg.substr(7);
        } else if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::stoi(arg.substr(9));
        } else {
            std::fprintf(stderr, "usage: kevo_api_bench [--corpus=DIR] [--seconds=S] [--case=NAME --rounds=N]\n");
            return 2;
        }
    }
    const Case* chosen = nullptr;
    for (const Case& c : CASES)
        if (only == c.name) chosen = &c;
    if (!only.empty() && chosen == nullptr) {
        std::fprintf(stderr, "kevo_api_bench: no case %s\n", only.c_str());
        return 2;
    }

    std::vector<Page> pages;
    if (std::filesystem::is_directory(corpus / "kevo"))
        for (const auto& entry : std::filesystem::directory_iterator(corpus / "kevo"))
            if (entry.path().extension() == ".kevo") pages.push_back({entry.path().stem().string(), readFile(entry.path()), {}});
    std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.name < b.name; });
    if (pages.empty()) pages.push_back(syntheticPage());

    std::printf("%-18s %7s %9s %9s %10s %9s %10s %7s %14s\n", "page", "Mpixel", "fltLoad", "+paint", "DecodeInto",
                "Decode", "DecodeRows", "Probe", "overhead");
    std::printf("%-18s %7s %9s %9s %10s %9s %10s %7s %14s\n", "", "", "[ms]", "[ms]", "[ms]", "[ms]", "[ms]", "[us]",
                "[us] (%)");
    double totals[CASE_COUNT] = {};
    std::vector<double> overheads, relative;
    for (Page& page : pages) {
        if (kevoProbe(page.file.data(), page.file.size(), &page.info) != KEVO_OK) {
            std::printf("%-18s not a readable file, skipped\n", page.name.c_str());
            continue;
        }
        std::vector<uint8_t> buffer((static_cast<size_t>(page.info.width) + 7) / 8 *
                                    static_cast<size_t>(page.info.height));
        if (chosen != nullptr) {
            int status = KEVO_OK;
            for (int round = 0; round < rounds; ++round) status = chosen->run(page, buffer);
            std::printf("%s %s: %s\n", chosen->name, page.name.c_str(), kevoStatusText(status));
            continue;
        }
        double best[CASE_COUNT];
        std::fill(std::begin(best), std::end(best), 1e30);
        bool failed = false;
        double spent = 0;
        // Round after round of every case, so that the machine's moods fall on all of them alike.
        for (int round = 0; round < 5 || spent < least * CASE_COUNT; ++round) {
            for (size_t c = 0; c < CASE_COUNT; ++c) {
                int status = 0;
                const double seconds = secondsOf([&] { status = CASES[c].run(page, buffer); });
                failed = failed || status != KEVO_OK;
                best[c] = std::min(best[c], seconds);
                spent += seconds;
            }
        }
        if (failed) {
            std::printf("%-18s a case failed, skipped\n", page.name.c_str());
            continue;
        }
        for (size_t c = 0; c < CASE_COUNT; ++c) totals[c] += best[c];
        const double overhead = best[2] - best[1];
        overheads.push_back(overhead);
        relative.push_back(overhead / best[1]);
        std::printf("%-18s %7.2f %9.3f %9.3f %10.3f %9.3f %10.3f %7.1f %6.0f (%+5.1f%%)\n", page.name.c_str(),
                    static_cast<double>(page.info.width) * page.info.height / 1e6, best[0] * 1e3, best[1] * 1e3,
                    best[2] * 1e3, best[3] * 1e3, best[4] * 1e3, best[5] * 1e6, overhead * 1e6,
                    100 * overhead / best[1]);
    }
    if (chosen != nullptr) return 0;
    if (overheads.empty()) return 1;
    std::printf("%-18s %7s %9.3f %9.3f %10.3f %9.3f %10.3f %7.1f %6.0f (%+5.1f%%)\n", "total", "", totals[0] * 1e3,
                totals[1] * 1e3, totals[2] * 1e3, totals[3] * 1e3, totals[4] * 1e3, totals[5] * 1e6,
                (totals[2] - totals[1]) * 1e6, 100 * (totals[2] - totals[1]) / totals[1]);
    std::sort(overheads.begin(), overheads.end());
    std::sort(relative.begin(), relative.end());
    std::printf("kevoDecodeInto over fltLoad+paint, median of the pages: %+.1f us a page (%+.1f%%)\n",
                overheads[overheads.size() / 2] * 1e6, 100 * relative[relative.size() / 2]);
    return 0;
}
