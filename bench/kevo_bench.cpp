// kevo_bench: encode and decode speed and compressed size of kevo, CCITT G4 (libtiff) and
// JBIG1 (jbigkit) on the same images in one process, a summary of kevo's ratios against each
// peer (medians over the corpus pages), and a check that kevo's memory does not grow with the
// height of the image. See bench/README.md.
//
// Own flags (before Google Benchmark's): --corpus=DIR (default: the configured corpus folder),
// --images=NAME,NAME,... (only these images, e.g. for a profile), --no-memory-check, and
// --memory-child=save:H|load:H (one memory measurement; the memory check runs itself with it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs.h"
#include "support/memory_kernel.h"
#include "images.h"

#ifndef KEVO_BENCH_CORPUS_DIR
#define KEVO_BENCH_CORPUS_DIR ""
#endif

namespace {

using bench::Codec;
using bench::Encoded;
using bench::Image;

// One image with one codec: its encoding, made and checked once before the timing.
struct Case {
    // Neither pointer is owned: the image and the codec must outlive the case. The two errors are
    // separate because decoding can still be timed when encoding failed.
    const Image* image;
    const Codec* codec;
    Encoded encoded;
    std::string encodeError; // empty when the encoding worked
    std::string decodeError; // empty when the round trip worked
};

// Depends on the order of the bytes as well as their values. It lets prepare notice a changed
// image without keeping a second copy of it.
uint64_t checksum(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ULL;
    return h;
}

// A file that cannot be opened yields an empty vector, which prepare takes as having no reference.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Encodes and decodes once and compares. kevo files of corpus pages are also compared with the
// reference files beside the corpus; when kevo cannot encode, its decoder is timed on those.
void prepare(Case& c, const std::string& corpus) {
    const Image& image = *c.image;
    const bool kevo = std::strcmp(c.codec->name, "kevo") == 0;
    const std::vector<uint8_t> reference = kevo && image.real && !corpus.empty()
                                               ? readFile(corpus + "/kevo/" + image.name + ".kevo")
                                               : std::vector<uint8_t>{};
    // The images are shared by all codecs and const does not stop a write through a raw pointer,
    // so the bits are summed before and after the encoder runs.
    const uint64_t before = checksum(image.bits);
    std::string error;
    if (!c.codec->encode(image, c.encoded, error)) {
        c.encodeError = "encode: " + error;
        if (reference.empty()) {
            c.decodeError = c.encodeError;
            return;
        }
        // The encode error stays set while the decode error stays empty, so encoding is skipped
        // and decoding is timed on the reference bytes.
        c.encoded.bytes = reference;
        c.encoded.payload = reference.size();
    } else if (checksum(image.bits) != before) {
        // Both directions are ruled out, since the image is no longer the one the output should be
        // compared with.
        c.encodeError = c.decodeError = "the encoder changed its input";
        return;
    } else if (!reference.empty() && reference != c.encoded.bytes) {
        // A difference is only reported; the round trip below decides whether the case is timed.
        std::fprintf(stderr, "note: the kevo file of %s (%zu bytes) differs from its reference (%zu bytes)\n",
                     image.name.c_str(), c.encoded.bytes.size(), reference.size());
    }
    Image decoded = bench::blankImage(image.name, image.width, image.height);
    // A pattern of mixed bits, so a decoder that skips pixels or only sets black ones fails the
    // comparison instead of passing on a buffer that was already white.
    std::fill(decoded.bits.begin(), decoded.bits.end(), 0x5A);
    if (!c.codec->decode(c.encoded, decoded, error)) {
        c.decodeError = "decode: " + error;
        return;
    }
    // The bits after a row's last pixel mean nothing (libtiff's G4 decoder leaves some set).
    if (image.width % 8 != 0) {
        // The original has zero padding, so the decoded rows need the same. For a width of 2479
        // the remainder is 7 and the mask 0xFE.
        const auto keep = static_cast<uint8_t>(0xFF << (8 - image.width % 8));
        for (int32_t y = 0; y < image.height; ++y) decoded.row(y)[image.rowBytes() - 1] &= keep;
    }
    if (decoded.bits != image.bits) c.decodeError = "the decoded image differs from the original";
}

void setCounters(benchmark::State& state, const Case& c) {
    const double pixels = static_cast<double>(c.image->pixels());
    // The library multiplies by the iterations and divides by the time. A page of 2480 x 3500
    // counts 8.68 per iteration, so 10 ms per call gives 868 Mpix/s.
    state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(c.encoded.payload));
    // Uses the payload, not the file size, so container bytes around a G4 strip do not count. A
    // payload of 108500 bytes on 8680000 pixels is 0.1 bits per pixel.
    state.counters["bpp"] = benchmark::Counter(8.0 * static_cast<double>(c.encoded.payload) / pixels);
}

void runEncode(benchmark::State& state, const Case* c) {
    // A case that failed in prepare is reported with its reason and must return before the timing
    // loop is entered.
    if (!c->encodeError.empty()) {
        state.SkipWithError(c->encodeError.c_str());
        setCounters(state, *c);
        return;
    }
    Encoded out;
    // The size is known from prepare, so the buffer is made large enough beforehand and the first
    // calls need not pay for its growth.
    out.bytes.reserve(c->encoded.bytes.size() + 4096);
    std::string error;
    for (auto _ : state) {
        if (!c->codec->encode(*c->image, out, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.bytes.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, *c);
}

// Decodes the bytes kept by prepare, which may be the reference file. The output image is reused
// between iterations and not compared here; prepare has done that once.
void runDecode(benchmark::State& state, const Case* c) {
    if (!c->decodeError.empty()) {
        state.SkipWithError(c->decodeError.c_str());
        setCounters(state, *c);
        return;
    }
    Image out = bench::blankImage(c->image->name, c->image->width, c->image->height);
    std::string error;
    for (auto _ : state) {
        if (!c->codec->decode(c->encoded, out, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.bits.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, *c);
}

// What the summary needs of every run: Mpix/s per repetition, and the payload bytes.
struct Measured {
    // One entry per repetition; the summary takes their median.
    std::vector<double> rates;
    double bytes = 0;
};

// Collects the figures for printSummary while still printing the usual console table, so it must
// be the reporter that the benchmarks are run with.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Measured> results; // "encode/kevo/ccitt1" -> measurements

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skipped runs have no usable rate. Aggregates such as the mean over repetitions are
            // left out too, or they would enter the median as if they were measurements.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // The function name is the registered name without suffixes for options such as
            // repetitions, so it equals what key() builds.
            Measured& m = results[run.run_name.function_name];
            m.rates.push_back(run.counters.at("Mpix/s").value);
            m.bytes = run.counters.at("bytes").value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Takes a copy because it sorts. An empty list gives 0; an even count averages the middle pair, so
// 1, 2, 4, 9 gives 3.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Registration in main and the lookups in printSummary both build their names here; if the two
// differed, the summary would find no results.
std::string key(const char* op, const char* codec, const std::string& image) {
    return std::string(op) + "/" + codec + "/" + image;
}

void printSummary(const SummaryReporter& reporter, const std::vector<Image>& images) {
    // Returns 0 when the benchmark was filtered out or skipped, so the code below tests for values
    // above 0 before it divides.
    const auto rate = [&](const char* op, const char* codec, const std::string& image) {
        auto it = reporter.results.find(key(op, codec, image));
        return it == reporter.results.end() ? 0.0 : median(it->second.rates);
    };
    const auto bytes = [&](const char* codec, const std::string& image) {
        auto it = reporter.results.find(key("encode", codec, image));
        // When encoding was skipped, the decode run still carries the payload size of the bytes it
        // decoded.
        if (it == reporter.results.end()) it = reporter.results.find(key("decode", codec, image));
        return it == reporter.results.end() ? 0.0 : it->second.bytes;
    };
    const char* const codecs[] = {"kevo", "g4", "jbig"};

    std::printf("\nPer image: Mpix/s (encode, decode) and bits per pixel\n");
    std::printf("%-22s %10s %8s %8s | %8s %8s %8s | %8s %8s %8s\n", "image", "enc kevo", "g4", "jbig", "dec kevo",
                "g4", "jbig", "bpp kevo", "g4", "jbig");
    for (const Image& image : images) {
        std::printf("%-22s", (image.name + (image.real ? "" : " *")).c_str());
        for (const char* op : {"encode", "decode"}) {
            // Only the first encode column is 10 wide, to match the heading; the others are 8.
            for (int i = 0; i < 3; ++i) std::printf(i == 0 && op[0] == 'e' ? " %10.1f" : " %8.1f", rate(op, codecs[i], image.name));
            std::printf(" |");
        }
        for (const char* codec : codecs)
            std::printf(" %8.4f", 8.0 * bytes(codec, image.name) / static_cast<double>(image.pixels()));
        std::printf("\n");
    }
    std::printf("(* made by the benchmark; not in the medians)\n");

    // The two numbers are the lowest acceptable ratios of kevo's speed to the peer's: 1.6 asks for
    // at least 1.6 times the peer's rate.
    struct Target {
        const char* peer;
        const char* label;
        double encode;
        double decode;
    };
    const Target targets[] = {{"g4", "CCITT G4 (libtiff)", 1.6, 0.62}, {"jbig", "JBIG1 (jbigkit)", 5.0, 4.0}};
    std::printf("\nkevo against each peer: medians over the corpus pages of kevo's ratio (higher is better)\n");
    std::printf("%-20s %6s %18s %18s %22s\n", "peer", "pages", "encode speed", "decode speed", "size (peer / kevo)");
    for (const Target& t : targets) {
        std::vector<double> enc, dec, size;
        for (const Image& image : images) {
            if (!image.real) continue;
            const double ke = rate("encode", "kevo", image.name), pe = rate("encode", t.peer, image.name);
            const double kd = rate("decode", "kevo", image.name), pd = rate("decode", t.peer, image.name);
            const double kb = bytes("kevo", image.name), pb = bytes(t.peer, image.name);
            // Each ratio is above 1 when kevo is better, so speed is kevo over peer but size is
            // peer over kevo: 50000 bytes against kevo's 40000 gives 1.25. A page lacking either
            // value is left out of that list alone, so the lists can differ in length.
            if (ke > 0 && pe > 0) enc.push_back(ke / pe);
            if (kd > 0 && pd > 0) dec.push_back(kd / pd);
            if (kb > 0 && pb > 0) size.push_back(pb / kb);
        }
        // An empty list shows a question mark, because its median of 0 would otherwise read as a
        // missed target.
        char encText[64], decText[64];
        std::snprintf(encText, sizeof encText, "%.2fx (>= %.2fx %s)", median(enc), t.encode,
                      enc.empty() ? "?" : median(enc) >= t.encode ? "met" : "MISSED");
        std::snprintf(decText, sizeof decText, "%.2fx (>= %.2fx %s)", median(dec), t.decode,
                      dec.empty() ? "?" : median(dec) >= t.decode ? "met" : "MISSED");
        std::printf("%-20s %6zu %18s %18s %22.3f\n", t.label, std::max(enc.size(), dec.size()), encText, decText,
                    median(size));
    }

    // Time per call summed over the corpus pages, from each case's median rate.
    std::printf("\nsummed over the corpus pages: ms to encode, ms to decode, and kevo's speed ratio of the sums\n");
    double kevoEncode = 0, kevoDecode = 0;
    for (const char* codec : codecs) {
        double encodeMs = 0, decodeMs = 0;
        for (const Image& image : images) {
            if (!image.real) continue;
            const double pixels = static_cast<double>(image.pixels());
            const double re = rate("encode", codec, image.name), rd = rate("decode", codec, image.name);
            // Pixels over Mpix/s is microseconds, and 1e3 turns them into milliseconds: 8680000 /
            // 868 / 1000 = 10 ms. A page without a rate adds nothing to this codec's sum.
            if (re > 0) encodeMs += pixels / re / 1e3;
            if (rd > 0) decodeMs += pixels / rd / 1e3;
        }
        // kevo must stay first in the array, since the later rows divide by its sums. Those ratios
        // are peer time over kevo time, so above 1 means kevo is faster.
        if (codec == codecs[0]) {
            kevoEncode = encodeMs;
            kevoDecode = decodeMs;
            std::printf("%-20s %10.2f %10.2f\n", codec, encodeMs, decodeMs);
        } else {
            std::printf("%-20s %10.2f %10.2f   kevo %.2fx, %.2fx\n", codec, encodeMs, decodeMs,
                        kevoEncode > 0 ? encodeMs / kevoEncode : 0.0, kevoDecode > 0 ? decodeMs / kevoDecode : 0.0);
        }
    }
}

// ---- memory: kevo's peak must not depend on the height ------------------------------------

// Resets the peak resident set to the current one; the current resident set in kB, or -1.
long resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux, writing 5 here sets the peak resident set back to the current one. Closing before
    // the test pushes the buffered write out, so a refusal shows up in the stream state.
    clear << "5";
    clear.close();
    if (!clear) return -1;
    std::ifstream status("/proc/self/status");
    std::string line;
    // The label is six characters long; stol skips the blanks after it and stops before the unit.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The defaults mean failure: a status other than 1 and a growth of -1 for unknown.
struct MemoryUse {
    int32_t status = 0;
    uint64_t kernelPeak = 0; // bytes allocated through the kernel at the peak
    long residentGrowth = -1; // kB the peak resident set rose during the call
};

template <typename Call>
MemoryUse measure(Call call) {
    MemoryUse use;
    // The order matters: the kernel peak is reset and the live bytes are noted first, then the
    // resident peak is reset last, right before the call, so that preparation stays out of both
    // figures.
    memory_kernel::resetPeak();
    const uint64_t live = memory_kernel::liveBytes();
    const long resident = resetPeakResident();
    use.status = call();
    if (resident >= 0) use.residentGrowth = peakResident() - resident;
    // Subtracting what was live before leaves the call's own share: 5000 bytes live and a peak of
    // 70000 give 65000.
    use.kernelPeak = memory_kernel::peakBytes() - live;
    return use;
}

// One measurement in this (fresh) process: a save to a sink, or a load into a one-row bitmap,
// of `base` stacked to `height` rows, so that the host's own memory stays flat. Prints
// "status kernelPeak residentGrowth".
int memoryChild(const std::string& job) {
    const bool saving = job.rfind("save:", 0) == 0;
    // Both prefixes are five characters long, so the height starts at index 5. Anything that does
    // not start with the save prefix is handled as a load.
    const int32_t height = std::stoi(job.substr(5));
    const Image base = bench::textPage("synthetic-text", 2480, 3500);
    MemoryUse use;
    if (saving) {
        memory_kernel::attach("memory.kevo", nullptr);
        use = measure([&] { return bench::kevoSave(base, height, "memory.kevo"); });
    } else {
        std::vector<uint8_t> file;
        memory_kernel::attach("memory.kevo", &file);
        // The load needs a file, so one is saved first, outside the measurement. Its bytes are
        // held before measure takes its baseline and do not count as growth.
        const int32_t saved = bench::kevoSave(base, height, "memory.kevo");
        // With a height of 1, row y goes to y % 1 = 0, so each loaded row overwrites the one
        // before.
        Image row = bench::blankImage("row", base.width, 1);
        use = saved == 1 ? measure([&] { return bench::kevoLoad("memory.kevo", base.width, height, row); })
                         : MemoryUse{saved, 0, -1};
    }
    // memoryCheck parses this line from the child's standard output, so the order and number of
    // fields must match its fscanf, and nothing may be printed before it.
    std::printf("%d %llu %ld\n", use.status, static_cast<unsigned long long>(use.kernelPeak), use.residentGrowth);
    return 0;
}

// Runs each measurement in a process of its own, so that the resident set starts fresh.
void memoryCheck() {
    const int32_t heights[] = {3500, 35000};
    std::printf("\nMemory of kevo, 2480 x 3500 against 2480 x 35000 (rows streamed from a 3500-row page; save to a\n"
                "sink, load into a one-row bitmap; each call in a fresh process):\n");
    std::printf("%-8s %8s %8s %16s %20s\n", "call", "height", "status", "kernel peak B", "peak RSS growth kB");
    std::error_code error;
    // The link names the running binary, so the child is the same program whatever the working
    // directory or argv[0]. The quotes in the command keep a path with spaces in one piece.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    MemoryUse uses[2][2];
    for (int op = 0; op < 2; ++op) {
        for (int i = 0; i < 2; ++i) {
            const std::string command = "'" + self + "' --memory-child=" + (op == 0 ? "save:" : "load:") +
                                        std::to_string(heights[i]);
            MemoryUse& use = uses[op][i];
            if (FILE* child = popen(command.c_str(), "r")) {
                unsigned long long peak = 0;
                // A child that dies or prints less than three values gets status 0, so it is not
                // taken for a success. If popen itself fails, the default of 0 has the same
                // effect.
                if (std::fscanf(child, "%d %llu %ld", &use.status, &peak, &use.residentGrowth) != 3) use.status = 0;
                use.kernelPeak = peak;
                pclose(child);
            }
            std::printf("%-8s %8d %8d %16llu %20ld\n", op == 0 ? "fltSave" : "fltLoad", heights[i], use.status,
                        static_cast<unsigned long long>(use.kernelPeak), use.residentGrowth);
        }
    }
    for (int op = 0; op < 2; ++op) {
        const MemoryUse& a = uses[op][0];
        const MemoryUse& b = uses[op][1];
        // Only the kernel peak decides, and it must match to the byte. The resident growth is
        // printed for the reader and has no part in the verdict.
        const bool same = a.status == 1 && b.status == 1 && a.kernelPeak == b.kernelPeak;
        std::printf("%s: kernel peak %s; peak RSS growth %ld kB against %ld kB\n", op == 0 ? "fltSave" : "fltLoad",
                    same ? "the same for both heights" : "DIFFERS (or a call failed)", a.residentGrowth,
                    b.residentGrowth);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string corpus = KEVO_BENCH_CORPUS_DIR;
    bool checkMemory = true;
    // Each list is stored with a comma at both ends, so "a,b" becomes ",a,b,". Repeated flags add
    // to the selection.
    std::string only;
    // Arguments not handled here are moved down from index 1, with argv[0] left in place, so that
    // the library sees only its own flags. A memory child returns from inside the loop, before
    // pages are loaded or benchmarks prepared, which keeps its process small.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--corpus=", 0) == 0)
            corpus = arg.substr(9);
        else if (arg.rfind("--images=", 0) == 0)
            only.append(",").append(arg, 9).append(",");
        else if (arg.rfind("--memory-child=", 0) == 0)
            return memoryChild(arg.substr(15));
        else if (arg == "--no-memory-check")
            checkMemory = false;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::vector<Image> images = corpus.empty() ? std::vector<Image>{} : bench::readCorpus(corpus);
    if (images.empty())
        std::fprintf(stderr, "note: no corpus pages in '%s'; only the benchmark's own pages are measured\n",
                     corpus.c_str());
    // Kept apart from the list, because tallPage still reads it after further insertions, which
    // may move the list's elements.
    const Image text = bench::textPage("synthetic-text", 2480, 3500);
    images.push_back(text);
    images.push_back(bench::blankImage("synthetic-blank", 2480, 3500));
    images.push_back(bench::noisePage("synthetic-noise", 1728, 2376));
    images.push_back(bench::tallPage("synthetic-tall", text, 35000));
    // Searching for the name with its commas makes the match exact: "synthetic-t" does not select
    // "synthetic-text".
    if (!only.empty())
        std::erase_if(images, [&](const Image& image) { return only.find(std::string(",").append(image.name).append(",")) == std::string::npos; });

    const Codec* const codecs[] = {&bench::kevoCodec(), &bench::g4Codec(), &bench::jbigCodec()};
    // Registered benchmarks hold plain pointers to the cases, and the cases point into the image
    // list. Each case has its own allocation so that growth of this vector does not move it, and
    // the images must not be added to or removed from here on.
    std::vector<std::unique_ptr<Case>> cases;
    for (const Image& image : images) {
        for (const Codec* codec : codecs) {
            cases.push_back(std::make_unique<Case>(Case{&image, codec, {}, {}, {}}));
            prepare(*cases.back(), corpus);
        }
    }
    // Each image's six cases run next to each other, so their ratios share the machine's mood.
    for (size_t i = 0; i < cases.size(); i += 3) {
        for (const char* op : {"encode", "decode"}) {
            for (size_t j = i; j < i + 3; ++j) {
                const Case* c = cases[j].get();
                const std::string name = key(op, c->codec->name, c->image->name);
                auto* b = op[0] == 'e' ? benchmark::RegisterBenchmark(name.c_str(), runEncode, c)
                                       : benchmark::RegisterBenchmark(name.c_str(), runDecode, c);
                b->Unit(benchmark::kMillisecond);
            }
        }
    }

    SummaryReporter reporter;
    // Fills the reporter's results as it runs, so the summary has to come after it.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter, images);
    // Runs after all timing, so the child processes do not disturb the speed figures. Its verdict
    // is printed and does not change the exit code.
    if (checkMemory) memoryCheck();
    benchmark::Shutdown();
    return 0;
}
