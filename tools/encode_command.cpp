// kevo encode: PBM, TIFF or PNG in, a KEVO file out.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "batch.h"
#include "commands.h"
#include "conversions.h"
#include "digest.h"
#include "filter_host.h"
#include "format_names.h"
#include "image_reader.h"
#include "input_bytes.h"
#include "options.h"
#include "output_file.h"
#include "output_folders.h"

namespace kevo_tool {
namespace {

constexpr const char* USAGE = R"(Usage: kevo encode [OPTION]... INPUT OUTPUT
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
      --all-pages         with -d: every page of a multi-page TIFF, as NAME-1.kevo ... NAME-9.kevo
                          (NAME-01.kevo ... NAME-12.kevo for 12 pages: name order is page order)
                          A multi-page TIFF without --page or --all-pages is refused.
      --threshold=N       make grey or colour inputs bi-level (PNG, grey TIFF, PGM): brightness
                          below N (0-256) is black
      --default-dpi=N     resolution to record where the input records none: N or NxM
                          (default: 300, with a warning)
      --xres=DPI          horizontal resolution to record in place of the input's
      --yres=DPI          vertical resolution to record in place of the input's
      --orientation=N     orientation to record: 0 or 2 (default: the input's, a TIFF's
                          bottom-up Orientation tag giving 2)
      --format=kevo       write OUTPUT even when its name is that of another image format
                          (.png, .tif, .pdf, .jpg...), which is refused otherwise
  -v, --verbose           in a batch, name every file of a repeated warning, not their count
  -q, --quiet             no warnings, progress line or summary
  -h, --help              show this help
)";

std::vector<OptionSpec> encodeOptions() {
    auto options = conversionOptions();
    options.insert(options.end(), {{"page", 0, true},
                                   {"all-pages", 0, false},
                                   {"threshold", 0, true},
                                   {"default-dpi", 0, true},
                                   {"xres", 0, true},
                                   {"yres", 0, true},
                                   {"orientation", 0, true},
                                   {"format", 'f', true}});
    return options;
}

struct EncodeSettings {
    ReadSettings read;
    bool pageGiven = false;
    std::optional<int32_t> xResolution, yResolution;          // --xres, --yres
    std::optional<int32_t> defaultX, defaultY;                // --default-dpi
    std::optional<int32_t> orientation;                       // --orientation, else the input's
    bool sync = true;
};

int32_t storableResolution(int32_t dpi, const char* axis) {
    if (dpi < 1 || dpi > 65535)
        throw ToolError(std::string("the ") + axis + " resolution of " + std::to_string(dpi) +
                        " dpi cannot be recorded (1 to 65535); give --" + (axis[0] == 'h' ? "xres" : "yres"));
    return dpi;
}

// --default-dpi's N or NxM.
std::pair<int32_t, int32_t> defaultDpi(const std::string& text) {
    auto number = [&](const std::string& part) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || !std::isdigit(static_cast<unsigned char>(part[0])) || *end != '\0' || errno != 0 ||
            value < 1 || value > 65535)
            throw UsageError("--default-dpi wants N or NxM, each a whole number from 1 to 65535, not '" + text + "'");
        return static_cast<int32_t>(value);
    };
    const auto cross = text.find_first_of("xX");
    if (cross == std::string::npos) return {number(text), number(text)};
    return {number(text.substr(0, cross)), number(text.substr(cross + 1))};
}

// The warnings for what the input holds but the output will not, or what the output gets that
// the input did not say.
void noteDroppedData(const Bitmap& image, const InputBytes& input, const EncodeSettings& settings,
                     JobResult& result) {
    const bool resolutionGiven = settings.xResolution || settings.yResolution || settings.defaultX;
    if (!resolutionGiven && !image.xResolution && !image.yResolution)
        result.sharedWarnings.push_back("the input records no resolution; saved as " +
                                        std::to_string(DEFAULT_RESOLUTION) + " dpi (give --default-dpi)");
    if (image.roundedResolution && !(settings.xResolution && settings.yResolution))
        result.warnings.push_back(roundedResolutionWarning(*image.roundedResolution));
    if (image.manyColours)
        result.sharedWarnings.push_back("the page has more than two colours; --threshold " +
                                        std::to_string(settings.read.threshold.value_or(0)) +
                                        " made it black and white");
    if (image.unrecordedOrientation && !settings.orientation)
        result.warnings.push_back("the TIFF's orientation " + std::to_string(*image.unrecordedOrientation) +
                                  " (mirrored or turned) cannot be recorded; the rows are saved as stored");
    if (image.moreImagesFollow || input.moreImagesFollow)
        result.warnings.push_back("more images follow the first in this file; only the first is taken");
    else if (input.trailingData)
        result.warnings.push_back("data follows the image; it is ignored");
}

JobResult encodeOne(const Job& job, const EncodeSettings& settings) {
    return guardedJob(job, [&](JobResult& result) {
        checkInputAndOutput(job.input, job.output);
        const InputBytes input = readInput(job.input);
        result.inputBytes = input.size;
        result.inputSha256 = input.sha256;
        ReadSettings read = settings.read;
        if (job.page > 0) read.page = job.page;
        const Bitmap image = readImage(input.bytes, read);
        if (image.sourcePages > 1 && job.page == 0 && !settings.pageGiven)
            throw ToolError("a TIFF of " + std::to_string(image.sourcePages) +
                            " pages; give --page N for one of them or --all-pages (with -d) for all; nothing was written");
        if (image.height == 0)
            throw ToolError("an image of 0 rows, which no decoded format can hold; nothing was written");
        SaveSettings save;
        auto pick = [](std::optional<int32_t> given, std::optional<int32_t> own, std::optional<int32_t> other,
                       std::optional<int32_t> fallback) {
            return given ? given : own ? own : other ? other : fallback;
        };
        const auto x = pick(settings.xResolution, image.xResolution, image.yResolution, settings.defaultX);
        const auto y = pick(settings.yResolution, image.yResolution, image.xResolution, settings.defaultY);
        save.xResolution = storableResolution(x.value_or(DEFAULT_RESOLUTION), "horizontal");
        save.yResolution = storableResolution(y.value_or(DEFAULT_RESOLUTION), "vertical");
        save.orientation = settings.orientation.value_or(image.orientation);
        result.shape = ImageShape{image.width, image.height, save.xResolution, save.yResolution};
        noteDroppedData(image, input, settings, result);

        result.file = displayName(job.output, true);
        const OutputFolders folders(job.outputRoot, job.output);
        OutputFile output(job.output, {settings.sync, false});
        const int32_t status = saveBitmap(image, save, output.path());
        if (status != STATUS_OK) throw ToolError(describeStatus(status, ""));
        describeFile(output.path(), result.outputBytes, result.outputSha256);
        output.commit();
    });
}

// A skipped job's line: the existing output's shape, sizes and digests, as a run that wrote it
// would have reported them.
void describeExisting(const Job& job, JobResult& result) {
    describeFile(job.input, result.inputBytes, result.inputSha256);
    describeFile(job.output, result.outputBytes, result.outputSha256);
    const Probe probe = probeFile(job.output);
    if (probe.recognised)
        result.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};
    else result.warnings.push_back("the existing output is not a KEVO file");
}

// --all-pages: a job for every page of a multi-page input, named NAME-PAGE.kevo with the page
// numbers padded to one width, so that name order is page order.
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
        const size_t width = std::to_string(count).size();
        for (int page = 1; page <= count; ++page) {
            const std::string number = std::to_string(page);
            Job paged = job;
            paged.output = stem + "-" + std::string(width - number.size(), '0') + number + ".kevo";
            paged.page = page;
            pages.push_back(std::move(paged));
        }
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
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        common = commonSettings("encode", options, IMAGE_EXTENSIONS);
        settings.read.page = static_cast<int>(options.integer("page", 1, 65535).value_or(1));
        settings.pageGiven = options.has("page");
        if (const auto dpi = options.value("default-dpi")) std::tie(settings.defaultX, settings.defaultY) = defaultDpi(*dpi);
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
        if (const auto format = options.value("format"); format && formatNamed(*format) != FileFormat::Kevo)
            throw UsageError("encode writes KEVO files: --format is kevo, not '" + *format + "'");
        // A KEVO file under another format's name would be taken for that format's file.
        const std::string single = singleOutput(options, common);
        if (!options.has("format") && single != "-" && namedForAnImageFormat(single))
            throw UsageError("'" + single + "' is named for another image format; name it .kevo, or give " +
                             "--format kevo to write KEVO bytes under that name");
        auto given = [](const std::optional<int32_t>& value) {
            return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
        };
        common.reportSettings = {
            {"format", "kevo"},
            {"threshold", settings.read.threshold ? nlohmann::ordered_json(*settings.read.threshold) : nullptr},
            {"defaultDpi", settings.defaultX ? nlohmann::ordered_json::array({*settings.defaultX, *settings.defaultY})
                                             : nlohmann::ordered_json()},
            {"page", settings.pageGiven ? nlohmann::ordered_json(settings.read.page) : nullptr},
            {"allPages", options.has("all-pages")},
            {"xres", given(settings.xResolution)},
            {"yres", given(settings.yResolution)},
            {"orientation", given(settings.orientation)},
        };
    } catch (const UsageError& error) {
        return usageFailure("encode", error.what());
    }
    if (refusesTerminal(singleOutput(options, common))) return EXIT_USAGE;
    auto work = [&](const Job& job) { return encodeOne(job, settings); };
    return runConversions("encode", options, common, "kevo", "encoded", work,
                          options.has("all-pages") ? everyPage : std::function<std::vector<Job>(std::vector<Job>)>(),
                          {true, describeExisting});
}

} // namespace kevo_tool
