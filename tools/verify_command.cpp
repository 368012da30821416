// kevo verify: decode every file completely and say whether it is sound, and with --against
// whether it holds the same pixels as the original image.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "batch.h"
#include "commands.h"
#include "conversions.h"
#include "filter_host.h"
#include "image_reader.h"
#include "options.h"
#include "output_file.h"

namespace fs = std::filesystem;

namespace kevo_tool {
namespace {

constexpr const char* kUsage = R"(Usage: kevo verify [OPTION]... FILE...
Decode each KEVO file completely, without writing anything, and print "FILE: ok", or say on
standard error at which row and why it failed. '-' is standard input. The exit status is 1
when any file fails. The format has no checksum: alone, verify proves that a file decodes,
not that it holds the pixels it was made from; --against compares them.

      --against=ORIGINAL  compare the pixels with the original image (PBM, TIFF or PNG) and name
                          the first row that differs; when ORIGINAL is a folder (or with -r),
                          each FILE's original is found below it by the same relative name
                          with the extension .pbm, .tif, .tiff, .png, .pgm or .pam
      --page=N            the page of a multi-page TIFF original
      --threshold=N       make a grey or colour original bi-level as encode did
  -r, --recursive         take the .kevo files below folders among the FILEs
      --files-from=LIST   take the files named in LIST, one a line ('-': standard input)
  -0, --null              the names in LIST end with NUL, not newline
      --report=FILE       write one JSON object a line per FILE to FILE ('-': standard
                          output, which then gets no "ok" lines)
  -q, --quiet             print no "ok" lines
  -h, --help              show this help
)";

const std::vector<std::string> kOriginalExtensions = {".pbm", ".tif", ".tiff", ".png", ".pgm", ".pam"};

struct VerifySettings {
    ReadSettings read;
    bool quiet = false; // no "ok" lines
};

// Collects the decoded rows in memory.
class BitmapSink final : public RowSink {
public:
    explicit BitmapSink(Bitmap& image) : image_(image) {}
    bool start(const ImageShape& shape) override {
        image_.allocate(shape.width, shape.height);
        return true;
    }
    bool writeRow(const uint8_t* packedRow) override {
        if (image_.rowBytes() > 0) std::memcpy(image_.row(next_), packedRow, image_.rowBytes());
        ++next_;
        return true;
    }
    bool finish() override { return true; }

private:
    Bitmap& image_;
    int32_t next_ = 0;
};

bool samePixel(const uint8_t* a, const uint8_t* b, int32_t width) {
    const size_t whole = static_cast<size_t>(width) / 8;
    if (std::memcmp(a, b, whole) != 0) return false;
    if (width % 8 == 0) return true;
    const auto mask = static_cast<uint8_t>(0xFF << (8 - width % 8));
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

void compareWithOriginal(const Bitmap& decoded, const Job& job, const VerifySettings& settings) {
    Bitmap original;
    try {
        original = readImage(readWholeFile(job.original), settings.read);
    } catch (const ToolError& error) {
        throw ToolError("the original " + job.original + ": " + error.what());
    }
    if (original.width != decoded.width || original.height != decoded.height)
        throw ToolError("is " + std::to_string(decoded.width) + " x " + std::to_string(decoded.height) +
                        " pixels, the original " + job.original + " " + std::to_string(original.width) + " x " +
                        std::to_string(original.height));
    for (int32_t y = 0; y < decoded.height; ++y)
        if (!samePixel(decoded.row(y), original.row(y), decoded.width))
            throw ToolError("differs from the original " + job.original + " at row " + std::to_string(y + 1) + " of " +
                            std::to_string(decoded.height));
}

JobResult verifyOne(const Job& job, const VerifySettings& settings) {
    return guardedJob(job, [&](JobResult& result) {
        refuseDirectory(job.input);
        const InputFile input(job.input);
        const Probe probe = probeFile(input.path());
        if (auto why = undecodable(probe)) throw ToolError(*why);
        struct stat info{};
        if (::stat(input.path().c_str(), &info) == 0) result.inputBytes = static_cast<uint64_t>(info.st_size);
        result.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};
        Bitmap decoded;
        BitmapSink sink(decoded);
        const LoadOutcome outcome = loadFile(input.path(), probe.info, job.original.empty() ? nullptr : &sink,
                                             probe.info.height);
        if (outcome.status != STATUS_OK) throw ToolError(describeLoadFailure(outcome, probe.info.height));
        if (!job.original.empty()) compareWithOriginal(decoded, job, settings);
        if (!settings.quiet) {
            const std::string shown = forTerminal(displayName(job.input, false), STDOUT_FILENO);
            if (job.original.empty()) std::printf("%s: ok\n", shown.c_str());
            else
                std::printf("%s: ok, the same pixels as %s\n", shown.c_str(),
                            forTerminal(job.original, STDOUT_FILENO).c_str());
            std::fflush(stdout);
        }
    });
}

// The original of `input` below `folder`: the first of its name's stem with an image extension
// that exists, else the first candidate (whose absence the job then reports).
std::string originalBelow(const std::string& folder, const InputName& input) {
    const fs::path relative(input.relative);
    const fs::path stem = fs::path(folder) / relative.parent_path() / relative.stem();
    for (const auto& extension : kOriginalExtensions) {
        const std::string candidate = stem.string() + extension;
        if (fs::exists(candidate)) return candidate;
    }
    return stem.string() + kOriginalExtensions[0];
}

} // namespace

int verifyCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    CommonSettings common;
    VerifySettings settings;
    std::vector<Job> jobs;
    try {
        auto specs = commonOptions();
        specs.insert(specs.end(),
                     {{"report", 0, true}, {"against", 0, true}, {"page", 0, true}, {"threshold", 0, true}});
        options = parseOptions(args, specs);
        if (options.has("help")) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        common = commonSettings(options, {".kevo"});
        common.threads = 1; // "ok" lines in the order of the files
        // A report on standard output has it to itself: its lines say what the "ok" lines would.
        settings.quiet = common.quiet || common.report == "-";
        settings.read.page = static_cast<int>(options.integer("page", 1, 65535).value_or(1));
        if (auto t = options.integer("threshold", 0, 256)) settings.read.threshold = static_cast<int>(*t);
        const auto inputs = gatherInputs(options.operands(), common.selection);
        if (inputs.empty()) throw UsageError("no files given");
        const auto against = options.value("against");
        const bool againstFolder = against && (common.selection.recursive || fs::is_directory(*against));
        if (against && !againstFolder && inputs.size() != 1)
            throw UsageError("--against names one original for one FILE; give a folder of originals for many");
        for (const auto& input : inputs)
            jobs.push_back({input.path, "", against ? (againstFolder ? originalBelow(*against, input) : *against) : "", 0});
    } catch (const UsageError& error) {
        return usageFailure("verify", error.what());
    }
    return runJobs(jobs, common, "verified", false, [&](const Job& job) { return verifyOne(job, settings); });
}

} // namespace kevo_tool
