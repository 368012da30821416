// kevo_transcode_bench: the transcoders beside the coders, on the corpus pages, with nothing but
// the module and the lean in-memory kernel. Per round, over every page: fltLoad with a putRow
// that takes the RunList and paints nothing (the decoder alone), fltLoadG4 with a putCode that
// only counts (KEVO to Group 4), fltSave of the page's rows (the encoder with its run scans) and
// fltSaveG4 of the page's Group 4 code (Group 4 to KEVO). Both directions code the same symbols
// as their coder, so the ratio of the times is the inverse ratio of the symbols per second. The
// rounds interleave the four; the medians of the rounds' times and ratios are printed.
//
// Flags: --corpus=DIR (default: the configured corpus folder), --rounds=N (default 7).
#include <kevo/filter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs.h"
#include "filter_calls.h"
#include "images.h"
#include "support/memory_kernel.h"

#ifndef KEVO_BENCH_CORPUS_DIR
#define KEVO_BENCH_CORPUS_DIR ""
#endif

namespace {

using bench::Image;
using Clock = std::chrono::steady_clock;

struct Page {
    const Image* image;
    std::vector<uint8_t> kevo;
    std::vector<uint8_t> g4;
};

int32_t KEVO_CALL takeRow(uintptr_t, FltBitmap*, const void*, uint32_t, int32_t, int32_t, uintptr_t) { return STATUS_OK; }

int32_t KEVO_CALL keepCode(uintptr_t userData, const uint8_t* code, uint32_t count) {
    auto* out = reinterpret_cast<std::vector<uint8_t>*>(userData);
    out->insert(out->end(), code, code + count);
    return STATUS_OK;
}

int32_t KEVO_CALL countCode(uintptr_t userData, const uint8_t*, uint32_t count) {
    *reinterpret_cast<uint64_t*>(userData) += count;
    return STATUS_OK;
}

int32_t fillRow(void* user, int32_t row, uint8_t* buffer) {
    const auto* image = static_cast<const Image*>(user);
    std::memcpy(buffer, image->row(row), static_cast<size_t>(image->rowBytes()));
    return STATUS_OK;
}

kevo_host::SaveRows rowsOf(const Image& image, std::vector<uint8_t>& buffer) {
    kevo_host::SaveRows rows;
    rows.width = image.width;
    rows.height = image.height;
    rows.xResolution = rows.yResolution = 300;
    buffer.assign(static_cast<size_t>(image.rowBytes()) + 1, 0);
    rows.buffer = buffer.data();
    rows.fill = fillRow;
    rows.user = const_cast<Image*>(&image);
    return rows;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::string corpus = KEVO_BENCH_CORPUS_DIR;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--corpus=", 0) == 0) corpus = arg.substr(9);
        else if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(arg.c_str() + 9));
        else {
            std::fprintf(stderr, "usage: kevo_transcode_bench [--corpus=DIR] [--rounds=N]\n");
            return 2;
        }
    }
    const std::vector<Image> images = bench::readCorpus(corpus);
    if (images.empty()) {
        std::fprintf(stderr, "kevo_transcode_bench: no pages in %s\n", corpus.c_str());
        return 77;
    }
    std::vector<uint8_t> rowBuffer, scratch;
    std::vector<Page> pages;
    for (const Image& image : images) {
        Page page{&image, {}, {}};
        memory_kernel::attach("page.kevo", &page.kevo);
        int32_t status = kevo_host::save("page.kevo", rowsOf(image, rowBuffer));
        if (status == STATUS_OK)
            status = kevo_host::loadG4("page.kevo", image.width, image.height, keepCode, &page.g4);
        memory_kernel::detach("page.kevo");
        if (status != STATUS_OK) {
            std::fprintf(stderr, "kevo_transcode_bench: %s: status %d\n", image.name.c_str(), status);
            return 1;
        }
        pages.push_back(std::move(page));
    }

    enum { LOAD, LOAD_G4, SAVE, SAVE_G4, KINDS };
    const char* names[KINDS] = {"fltLoad (decoder, no painting)", "fltLoadG4 (KEVO to G4)", "fltSave (encoder, rows)",
                                "fltSaveG4 (G4 to KEVO)"};
    std::vector<double> seconds[KINDS];
    for (int round = 0; round < rounds; ++round) {
        for (int kind = 0; kind < KINDS; ++kind) {
            const auto start = Clock::now();
            for (Page& page : pages) {
                const Image& image = *page.image;
                int32_t status = STATUS_OK;
                memory_kernel::attach("in.kevo", &page.kevo);
                memory_kernel::attach("out.kevo", &scratch);
                if (kind == LOAD) {
                    FltBitmap bitmap{};
                    bitmap.width = image.width;
                    bitmap.height = image.height;
                    status = kevo_host::load("in.kevo", bitmap, takeRow, nullptr, 32768);
                } else if (kind == LOAD_G4) {
                    uint64_t bytes = 0;
                    status = kevo_host::loadG4("in.kevo", image.width, image.height, countCode, &bytes, nullptr,
                                               nullptr, 32768);
                } else if (kind == SAVE) {
                    status = kevo_host::save("out.kevo", rowsOf(image, rowBuffer));
                } else {
                    status = kevo_host::saveG4("out.kevo", rowsOf(image, rowBuffer), page.g4.data(), page.g4.size());
                    if (status == STATUS_OK && scratch != page.kevo) status = -1000;
                }
                memory_kernel::detach("in.kevo");
                memory_kernel::detach("out.kevo");
                if (status != STATUS_OK) {
                    std::fprintf(stderr, "kevo_transcode_bench: %s, %s: status %d\n", names[kind], image.name.c_str(),
                                 status);
                    return 1;
                }
            }
            seconds[kind].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    std::printf("%zu pages, %d interleaved rounds; medians\n", pages.size(), rounds);
    for (int kind = 0; kind < KINDS; ++kind) std::printf("  %-34s %8.1f ms\n", names[kind], 1000 * median(seconds[kind]));
    std::vector<double> toG4, fromG4;
    for (int r = 0; r < rounds; ++r) {
        toG4.push_back(seconds[LOAD_G4][static_cast<size_t>(r)] / seconds[LOAD][static_cast<size_t>(r)]);
        fromG4.push_back(seconds[SAVE_G4][static_cast<size_t>(r)] / seconds[SAVE][static_cast<size_t>(r)]);
    }
    std::printf("  time of fltLoadG4 / fltLoad: %.3f (target at most 1.10)\n", median(toG4));
    std::printf("  time of fltSaveG4 / fltSave: %.3f (target at most 1.10)\n", median(fromG4));
    return 0;
}
