// kevo encode: PBM, TIFF or PNG in, a KEVO file out.
#include <sys/stat.h>

#include <cstdio>

#include "batch.h"
#include "commands.h"
#include "conversions.h"
#include "filter_host.h"
#include "image_reader.h"
#include "options.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

constexpr const char* kUsage = R"(Usage: kevo encode [OPTION]... INPUT OUTPUT
   or: kevo encode [OPTION]... -d FOLDER INPUT...
Encode a bi-level PBM, TIFF or PNG image as a KEVO file. '-' is standard input or output.

  -d, --directory=FOLDER  write FOLDER/NAME.kevo for every INPUT (folders made if missing)
  -r, --recursive         take the files below folders among the inputs (.pbm, .pgm, .pam,
                          .tif, .tiff, .png) and mirror their paths below FOLDER
      --files-from=LIST   take the inputs named in LIST, one a line ('-': standard input)
  -0, --null              the names in LIST end with NUL, not newline
      --skip-existing     leave outputs that exist alone (counted as skipped)
      --report=FILE       write one JSON object a line per input to FILE
  -j, --jobs=N            encode N files at a time with -d (default: all cores)
      --no-sync           do not wait for each output to reach the disk
      --page=N            take page N (1 = first) of a multi-page TIFF
      --all-pages         with -d: every page of a multi-page TIFF, as NAME-1.kevo, NAME-2.kevo, ...
      --threshold=N       make grey or colour inputs bi-level (PNG, grey TIFF, PGM): brightness
                          below N (0-256) is black
      --xres=DPI          horizontal resolution to record (default: the input's, else 300)
      --yres=DPI          vertical resolution to record (default: the input's, else 300)
      --orientation=N     orientation to record: 0 or 2 (default: the input's, a TIFF's
                          bottom-up Orientation tag giving 2)
  -q, --quiet             no warnings, progress line or summary
  -h, --help              show this help
)";

std::vector<OptionSpec> encodeOptions() {
    auto options = conversionOptions();
    options.insert(options.end(), {{"page", 0, true},
                                   {"all-pages", 0, false},
                                   {"threshold", 0, true},
                                   {"xres", 0, true},
                                   {"yres", 0, true},
                                   {"orientation", 0, true}});
    return options;
}

const std::vector<std::string> kImageExtensions = {".pbm", ".pgm", ".pam", ".pnm", ".tif", ".tiff", ".png"};

struct EncodeSettings {
    ReadSettings read;
    std::optional<int32_t> xResolution, yResolution;
    std::optional<int32_t> orientation;
    bool sync = true;
};

int32_t storableResolution(int32_t dpi, const char* axis) {
    if (dpi < 1 || dpi > 65535)
        throw ToolError(std::string("the ") + axis + " resolution of " + std::to_string(dpi) +
                        " dpi cannot be recorded (1 to 65535); give --" + (axis[0] == 'h' ? "xres" : "yres"));
    return dpi;
}

// The warnings for what the input holds but the output will not, or what the output gets that
// the input did not say.
void noteDroppedData(const Bitmap& image, const Job& job, const EncodeSettings& settings, bool resolutionGiven,
                     JobResult& result) {
    if (!resolutionGiven && !image.xResolution && !image.yResolution)
        result.warnings.push_back("the input records no resolution; saved as " + std::to_string(kDefaultResolution) +
                                  " dpi (give --xres and --yres)");
    if (image.sourcePages > 1 && job.page == 0)
        result.warnings.push_back("a TIFF of " + std::to_string(image.sourcePages) + " pages; only page " +
                                  std::to_string(settings.read.page) +
                                  " is taken (--page N for another, --all-pages with -d for all)");
    if (image.unrecordedOrientation && !settings.orientation)
        result.warnings.push_back("the TIFF's orientation " + std::to_string(*image.unrecordedOrientation) +
                                  " (mirrored or turned) cannot be recorded; the rows are saved as stored");
    if (image.moreImagesFollow)
        result.warnings.push_back("more images follow the first in this file; only the first is taken");
}

JobResult encodeOne(const Job& job, const EncodeSettings& settings) {
    return guardedJob(job, [&](JobResult& result) {
        checkInputAndOutput(job.input, job.output);
        const std::vector<uint8_t> bytes = readWholeFile(job.input);
        result.inputBytes = bytes.size();
        ReadSettings read = settings.read;
        if (job.page > 0) read.page = job.page;
        const Bitmap image = readImage(bytes, read);
        SaveSettings save;
        const auto x = settings.xResolution ? settings.xResolution : image.xResolution ? image.xResolution : image.yResolution;
        const auto y = settings.yResolution ? settings.yResolution : image.yResolution ? image.yResolution : image.xResolution;
        save.xResolution = storableResolution(x.value_or(kDefaultResolution), "horizontal");
        save.yResolution = storableResolution(y.value_or(kDefaultResolution), "vertical");
        save.orientation = settings.orientation.value_or(image.orientation);
        result.shape = ImageShape{image.width, image.height, save.xResolution, save.yResolution};
        noteDroppedData(image, job, settings, settings.xResolution || settings.yResolution, result);

        result.file = displayName(job.output, true);
        OutputFile output(job.output, {settings.sync, false});
        const int32_t status = saveBitmap(image, save, output.path());
        if (status != STATUS_OK) throw ToolError(describeStatus(status, ""));
        struct stat info{};
        if (::stat(output.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            result.outputBytes = static_cast<uint64_t>(info.st_size);
        output.commit();
    });
}

// --all-pages: a job for every page of a multi-page input, named NAME-PAGE.kevo.
std::vector<Job> everyPage(std::vector<Job> jobs) {
    std::vector<Job> pages;
    for (auto& job : jobs) {
        int count = 1;
        try {
            count = countPages(readWholeFile(job.input));
        } catch (const ToolError&) {
            // The job reports why the file cannot be read.
        }
        if (count <= 1) {
            pages.push_back(std::move(job));
            continue;
        }
        const std::string stem = job.output.substr(0, job.output.size() - std::string(".kevo").size());
        for (int page = 1; page <= count; ++page)
            pages.push_back({job.input, stem + "-" + std::to_string(page) + ".kevo", "", page});
    }
    return pages;
}

} // namespace

int encodeCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    EncodeSettings settings;
    CommonSettings common;
    try {
        options = parseOptions(args, encodeOptions());
        if (options.has("help")) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        common = commonSettings(options, kImageExtensions);
        settings.read.page = static_cast<int>(options.integer("page", 1, 65535).value_or(1));
        if (auto t = options.integer("threshold", 0, 256)) settings.read.threshold = static_cast<int>(*t);
        if (auto x = options.integer("xres", 1, 65535)) settings.xResolution = static_cast<int32_t>(*x);
        if (auto y = options.integer("yres", 1, 65535)) settings.yResolution = static_cast<int32_t>(*y);
        if (auto o = options.integer("orientation", 0, 2)) {
            if (*o == 1) throw UsageError("--orientation is 0 or 2: the file records no other value");
            settings.orientation = static_cast<int32_t>(*o);
        }
        if (options.has("all-pages") && !common.folder) throw UsageError("--all-pages goes with -d FOLDER");
        if (options.has("all-pages") && options.has("page")) throw UsageError("--all-pages and --page exclude each other");
        settings.sync = common.sync;
    } catch (const UsageError& error) {
        return usageFailure("encode", error.what());
    }
    if (refusesTerminal(singleOutput(options, common))) return kExitUsage;
    auto work = [&](const Job& job) { return encodeOne(job, settings); };
    return runConversions("encode", options, common, "kevo", "encoded", work,
                          options.has("all-pages") ? everyPage : std::function<std::vector<Job>(std::vector<Job>)>());
}

} // namespace kevo_tool
