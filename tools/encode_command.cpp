// kevo encode: PBM, TIFF or PNG in, a KEVO file out.
#include <cstdio>
#include <tuple>

#include "commands.h"
#include "conversions.h"
#include "convert.h"
#include "options.h"

namespace kevo_tool {
namespace {

constexpr const char* USAGE = R"(Usage: kevo encode [OPTION]... INPUT OUTPUT
   or: kevo encode [OPTION]... -d FOLDER INPUT...
Encode a bi-level PBM, TIFF or PNG image as a KEVO file. '-' is standard input or output.

  -d, --directory=FOLDER  write FOLDER/NAME.kevo for every INPUT (folders made as their
                          outputs are written)
  -r, --recursive         take the files below folders among the inputs (.pbm, .pgm, .pam,
                          .pnm, .tif, .tiff, .png, in any case) and mirror their paths below
                          FOLDER
      --files-from=LIST   take the inputs named in LIST, one a line ('-': standard input)
  -0, --null              the names in LIST end with NUL, not newline
      --skip-existing     leave outputs that exist alone (counted as skipped)
      --report=FILE       write one JSON object a line per input to FILE
  -j, --jobs=N            encode N files at a time with -d (default: all cores)
      --no-sync           do not sync the outputs to the disk (a crash may lose them)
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
  -f, --format=kevo       write OUTPUT even when its name is that of another image format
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
        common = commonSettings(options, IMAGE_EXTENSIONS);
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
        settings.allPages = options.has("all-pages");
        settings.formatGiven = options.has("format");
        requireEncodeFormat(options.value("format"));
        requireKevoName(singleOutput(options, common), settings);
    } catch (const UsageError& error) {
        return usageFailure("encode", error.what());
    }
    if (refusesTerminal(singleOutput(options, common))) return EXIT_USAGE;
    ConversionSettings conversion;
    conversion.encoding = settings;
    conversion.sync = common.sync;
    conversion.groupSync = true; // runBatch syncs the outputs in groups
    conversion.skipExisting = common.skipExisting;
    auto work = [&conversion](const Job& job) { return convert(job, conversion); };
    return runConversions("encode", options, common, "kevo", "encoded", work,
                          options.has("all-pages") ? everyPage : std::function<std::vector<Job>(std::vector<Job>)>());
}

} // namespace kevo_tool
