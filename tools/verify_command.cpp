// kevo verify: decode every file completely and say whether it is sound, and with --against
// whether it holds the same pixels as the original image.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "batch.h"
#include "commands.h"
#include "conversions.h"
#include "digest.h"
#include "filter_host.h"
#include "image_reader.h"
#include "input_bytes.h"
#include "options.h"
#include "output_file.h"
#include "text.h"

namespace fs = std::filesystem;

namespace kevo_tool {
namespace {

constexpr const char* USAGE = R"(Usage: kevo verify [OPTION]... FILE...
   or: kevo verify [OPTION]... --manifest REPORT
Decode each KEVO file completely, without writing anything, and print "FILE: ok", or say on
standard error at which row and why it failed. '-' is standard input. The exit status is 1
when any file fails. The format has no checksum: alone, verify proves that a file decodes,
not that it holds the pixels it was made from; --against compares them, --manifest the bytes.

      --against=ORIGINAL  compare the pixels and the resolution with the original image (PBM,
                          TIFF or PNG) and name the first row that differs; when ORIGINAL is a
                          folder (or with -r), each FILE's original is ORIGINAL/RELATIVE-NAME
                          with an extension that encode -r takes (.pbm, .pgm, .pam, .pnm, .tif,
                          .tiff, .png, in any case), where a folder among the FILEs keeps its
                          own name ('verify -r --against . out/2019' looks for ./2019/...);
                          NAME-K.kevo is page K of NAME.tif
      --manifest=REPORT   check every file that an earlier --report names: its bytes against
                          the digest recorded, then a full decode; relative names start from
                          the folder the report records (where it was made)
      --root=DIR          with --manifest: the relative names start from DIR instead (an
                          archive moved to new storage)
      --page=N            the page of a multi-page TIFF original
      --threshold=N       make a grey or colour original bi-level as encode did
  -r, --recursive         take the .kevo files below folders among the FILEs
      --files-from=LIST   take the files named in LIST, one a line ('-': standard input)
  -0, --null              the names in LIST end with NUL, not newline
      --report=FILE       write one JSON object a line per FILE to FILE ('-': standard
                          output, which then gets no "ok" lines)
  -j, --jobs=N            check N files at a time (default: all cores); the lines keep the
                          order of the files
  -q, --quiet             print no "ok" lines, progress line or summary
  -h, --help              show this help
)";

struct VerifySettings {
    ReadSettings read;
    bool pageGiven = false;
    bool quiet = false; // no "ok" lines
    std::string manifest;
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

std::string dpi(int32_t x, int32_t y) { return std::to_string(x) + " x " + std::to_string(y) + " dpi"; }

void compareWithOriginal(const Bitmap& decoded, const FltFileInfo& info, const Job& job, const VerifySettings& settings) {
    Bitmap original;
    try {
        ReadSettings read = settings.read;
        if (job.page > 0) read.page = job.page;
        const InputBytes bytes = readInput(job.original);
        original = readImage(bytes.source(), read);
        requireUnchanged(bytes.stamp, job.original);
    } catch (const ToolError& error) {
        throw ToolError("the original " + job.original + ": " + error.what());
    }
    if (original.sourcePages > 1 && job.page == 0 && !settings.pageGiven)
        throw ToolError("the original " + job.original + " is a TIFF of " + std::to_string(original.sourcePages) +
                        " pages; give --page N");
    const std::string page = job.page > 0 ? " (page " + std::to_string(job.page) + ")" : "";
    if (original.width != decoded.width || original.height != decoded.height)
        throw ToolError("is " + std::to_string(decoded.width) + " x " + std::to_string(decoded.height) +
                        " pixels, the original " + job.original + page + " " + std::to_string(original.width) +
                        " x " + std::to_string(original.height));
    for (int32_t y = 0; y < decoded.height; ++y)
        if (!samePixel(decoded.row(y), original.row(y), decoded.width))
            throw ToolError("differs from the original " + job.original + page + " at row " + std::to_string(y + 1) +
                            " of " + std::to_string(decoded.height));
    // A resolution the original records is data, kept or lost like the pixels; encode mirrors
    // one recorded axis to the other.
    if (original.xResolution || original.yResolution) {
        const int32_t x = original.xResolution.value_or(*original.yResolution);
        const int32_t y = original.yResolution.value_or(*original.xResolution);
        if (x != info.xResolution || y != info.yResolution)
            throw ToolError("records " + dpi(info.xResolution, info.yResolution) + ", the original " + job.original +
                            page + " " + dpi(x, y));
    }
}

// The file is a KEVO file that decodes completely (or, named by a manifest, another image the
// tool reads); with an original, it holds the original's pixels and resolution.
void decodeWhole(const Job& job, const VerifySettings& settings, JobResult& result) {
    const FileStamp before = job.input == "-" ? FileStamp{} : stampOf(job.input);
    const InputFile input(job.input);
    const Probe probe = probeFile(input.path());
    if (!settings.manifest.empty() && probe.openError == 0 && !probe.recognised) {
        // A decode's output: a full read proves it whole.
        const InputBytes bytes = readInput(job.input);
        const Bitmap image = readImage(bytes.source(), {});
        result.shape = ImageShape{image.width, image.height, image.xResolution.value_or(0), image.yResolution.value_or(0)};
        return;
    }
    if (settings.manifest.empty()) describeFile(input.path(), result.inputBytes, result.inputSha256);
    if (auto why = undecodable(probe)) throw ToolError(*why);
    result.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};
    Bitmap decoded;
    BitmapSink sink(decoded);
    const LoadOutcome outcome = loadFile(input.path(), probe.info, job.original.empty() ? nullptr : &sink,
                                         probe.info.height);
    requireUnchanged(before, job.input);
    if (outcome.status == STATUS_FILE_READ || outcome.status == STATUS_BAD_STREAM) {
        result.rowsDecoded = outcome.rowsDelivered;
        result.rowsExact = outcome.status == STATUS_FILE_READ;
    }
    if (outcome.status != STATUS_OK) throw ToolError(describeLoadFailure(outcome, probe.info.height));
    if (!job.original.empty()) compareWithOriginal(decoded, probe.info, job, settings);
}

JobResult verifyOne(const Job& job, const VerifySettings& settings) {
    return guardedJob(job, [&](JobResult& result) {
        if (!job.problem.empty()) throw ToolError(job.problem);
        refuseDirectory(job.input);
        if (!settings.manifest.empty()) {
            // The bytes first: a file that still decodes may have changed all the same.
            struct stat info{};
            if (::stat(job.input.c_str(), &info) != 0) throw ToolError("cannot open: " + systemError(errno));
            describeFile(job.input, result.inputBytes, result.inputSha256);
            if (!result.inputSha256) throw ToolError("cannot be read as a regular file");
            if (*result.inputSha256 != job.sha256)
                throw ToolError("its bytes changed since " + settings.manifest + " recorded them (sha256 " + job.sha256 +
                                ", now " + *result.inputSha256 + ")");
        }
        decodeWhole(job, settings, result);
        if (settings.quiet) return;
        const std::string shown = forTerminal(displayName(job.input, false), STDOUT_FILENO);
        if (!settings.manifest.empty())
            result.line = shown + ": ok, unchanged since " + forTerminal(settings.manifest, STDOUT_FILENO) + "\n";
        else if (job.original.empty()) result.line = shown + ": ok\n";
        else
            result.line = shown + ": ok, the same pixels as " + forTerminal(job.original, STDOUT_FILENO) +
                          (job.page > 0 ? " (page " + std::to_string(job.page) + ")" : "") + "\n";
    });
}

// NAME-K of --all-pages: NAME and page K, or nothing.
std::optional<std::pair<std::string, int>> pageName(const std::string& stem) {
    const auto dash = stem.rfind('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == stem.size() || stem.size() - dash > 6) return std::nullopt;
    const std::string digits = stem.substr(dash + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int page = std::stoi(digits);
    if (page < 1) return std::nullopt;
    return std::make_pair(stem.substr(0, dash), page);
}

std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The files of the folders that originals are looked for in, each folder read once: a file's
// name in lower case gives its name as it is on disk (the first in name order where two differ
// only in case).
class OriginalFolders {
public:
    std::optional<std::string> find(const fs::path& folder, const std::string& name) {
        auto [it, fresh] = folders_.try_emplace(folder.string());
        if (fresh) {
            std::error_code error;
            std::vector<std::string> names;
            for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
                names.push_back(entry->path().filename().string());
            std::sort(names.begin(), names.end());
            for (const auto& found : names) it->second.try_emplace(lowered(found), found);
        }
        const auto found = it->second.find(lowered(name));
        if (found == it->second.end()) return std::nullopt;
        return (folder / found->second).string();
    }

private:
    std::map<std::string, std::map<std::string, std::string>> folders_;
};

// The original of `input` below `folder`: its name's stem with the first extension of
// IMAGE_EXTENSIONS that exists in any case; else, for NAME-K, page K of NAME.tif or NAME.tiff.
// A job that finds none fails with what it looked for.
Job originalBelow(const std::string& folder, const InputName& input, OriginalFolders& folders) {
    const fs::path relative(input.relative);
    const fs::path where = fs::path(folder) / relative.parent_path();
    const std::string stem = relative.stem().string();
    Job job{input.path, "", "", 0, "", "", ""};
    for (const auto& extension : IMAGE_EXTENSIONS) {
        if (const auto found = folders.find(where, stem + extension)) {
            job.original = *found;
            return job;
        }
    }
    if (const auto paged = pageName(stem)) {
        for (const char* extension : {".tif", ".tiff"}) {
            if (const auto found = folders.find(where, paged->first + extension)) {
                job.original = *found;
                job.page = paged->second;
                return job;
            }
        }
    }
    std::string looked;
    for (size_t i = 0; i < IMAGE_EXTENSIONS.size(); ++i)
        looked += (i == 0 ? "" : i + 1 == IMAGE_EXTENSIONS.size() ? " and " : ", ") + IMAGE_EXTENSIONS[i];
    job.problem = "no original " + (where / stem).string() + ".* (looked for " + looked + ", in any case" +
                  (pageName(stem) ? "; and for page " + std::to_string(pageName(stem)->second) + " of " +
                                        (where / pageName(stem)->first).string() + ".tif or .tiff"
                                  : std::string()) +
                  ")";
    return job;
}

// The files an earlier report names, each with the digest it recorded: a line's output, or for
// a line of verify (no output) its input. Failed lines without a file are left out.
std::vector<Job> manifestJobs(const std::string& report, const std::optional<std::string>& root) {
    std::error_code unknown;
    const fs::path here = fs::current_path(unknown);
    // A relative name starts from --root, else from the folder the line records, else from here.
    auto located = [&](const std::string& name, const std::optional<std::string>& recorded) {
        const std::optional<std::string>& base = root ? root : recorded;
        if (!base || fs::path(name).is_absolute()) return name;
        std::error_code ignored;
        if (fs::path(*base).is_absolute() && fs::equivalent(*base, here, ignored)) return name;
        return (fs::path(*base) / name).string();
    };
    std::vector<uint8_t> bytes;
    try {
        bytes = readWholeFile(report);
    } catch (const ToolError& error) {
        throw UsageError("--manifest " + report + ": " + error.what());
    }
    std::vector<Job> jobs;
    size_t number = 0;
    for (auto start = bytes.begin(); start != bytes.end();) {
        const auto end = std::find(start, bytes.end(), static_cast<uint8_t>('\n'));
        const std::string text(start, end);
        start = end == bytes.end() ? end : end + 1;
        ++number;
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        const auto line = nlohmann::json::parse(text, nullptr, false);
        const std::string where = "--manifest " + report + ", line " + std::to_string(number) + ": ";
        if (!line.is_object() || !line.contains("input") || !line.contains("status"))
            throw UsageError(where + "not a line of a kevo report");
        const bool hasOutput = line.contains("output") && line["output"].is_string();
        const char* field = hasOutput ? "output" : "input";
        const char* raw = hasOutput ? "outputRaw" : "inputRaw";
        const char* digest = hasOutput ? "outputSha256" : "inputSha256";
        const bool haveDigest = line.contains(digest) && line[digest].is_string();
        if (!haveDigest && line["status"] == "failed") continue; // nothing was made
        if (!line[field].is_string()) throw UsageError(where + "no file name");
        std::string name = line[field].get<std::string>();
        if (line.contains(raw) && line[raw].is_string()) {
            const auto decoded = base64Decode(line[raw].get<std::string>());
            if (!decoded) throw UsageError(where + "the " + raw + " field is not base64");
            name = *decoded;
        }
        if (name == "-") continue; // a stream, not a file to audit
        if (!haveDigest) throw UsageError(where + "no " + digest + " for " + name + " (a report of an older kevo?)");
        std::optional<std::string> recorded;
        if (line.contains("rootRaw") && line["rootRaw"].is_string()) recorded = base64Decode(line["rootRaw"].get<std::string>());
        else if (line.contains("root") && line["root"].is_string()) recorded = line["root"].get<std::string>();
        Job job{located(name, recorded), "", "", 0, line[digest].get<std::string>(), "", ""};
        jobs.push_back(std::move(job));
    }
    if (jobs.empty()) throw UsageError("--manifest " + report + " names no file to check");
    return jobs;
}

} // namespace

int verifyCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    CommonSettings common;
    VerifySettings settings;
    std::vector<Job> jobs;
    try {
        auto specs = commonOptions();
        specs.insert(specs.end(), {{"report", 0, true},
                                   {"against", 0, true},
                                   {"manifest", 0, true},
                                   {"root", 0, true},
                                   {"page", 0, true},
                                   {"threshold", 0, true},
                                   {"jobs", 'j', true}});
        options = parseOptions(args, specs);
        if (options.has("help")) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        common = commonSettings(options, {".kevo"});
        // A report on standard output has it to itself: its lines say what the "ok" lines would.
        settings.quiet = common.quiet || common.report == "-";
        settings.read.page = static_cast<int>(options.integer("page", 1, 65535).value_or(1));
        settings.pageGiven = options.has("page");
        if (auto t = options.integer("threshold", 0, 256)) settings.read.threshold = static_cast<int>(*t);
        const auto against = options.value("against");
        if (const auto manifest = options.value("manifest")) {
            if (!options.operands().empty() || common.selection.filesFrom || against)
                throw UsageError("--manifest takes its files from the report: no FILE, --files-from or --against");
            settings.manifest = *manifest;
            jobs = manifestJobs(*manifest, options.value("root"));
        } else {
            if (options.has("root")) throw UsageError("--root goes with --manifest");
            const auto inputs = gatherInputs(options.operands(), common.selection);
            if (inputs.empty()) throw UsageError("no files given");
            const bool againstFolder = against && (common.selection.recursive || fs::is_directory(*against));
            if (against && !againstFolder && inputs.size() != 1)
                throw UsageError("--against names one original for one FILE; give a folder of originals for many");
            OriginalFolders folders;
            for (const auto& input : inputs) {
                Job job{input.path, "", against.value_or(""), 0, "", "", ""};
                jobs.push_back(against && againstFolder ? originalBelow(*against, input, folders) : job);
            }
        }
    } catch (const UsageError& error) {
        return usageFailure("verify", error.what());
    }
    const bool many = jobs.size() > 1 || common.selection.recursive || common.selection.filesFrom || !settings.manifest.empty();
    // The settings that change a verdict, for the report.
    const nlohmann::ordered_json reported = {
        {"threshold", settings.read.threshold ? nlohmann::ordered_json(*settings.read.threshold) : nullptr},
        {"page", settings.pageGiven ? nlohmann::ordered_json(settings.read.page) : nullptr},
    };
    auto work = [&](const Job& job) {
        JobResult result = verifyOne(job, settings);
        result.command = "verify";
        result.settings = reported;
        return result;
    };
    return runJobs(jobs, common, "verified", many, work, {false, {}});
}

} // namespace kevo_tool
