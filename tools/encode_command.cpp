// kevo encode: PBM, TIFF or PNG in, a KEVO file out.
#include <sys/stat.h>

#include <cstdio>

#include "batch.h"
#include "commands.h"
#include "filter_host.h"
#include "options.h"
#include "output_file.h"
#include "pbm_io.h"
#include "png_io.h"
#include "tiff_io.h"

namespace kevo_tool {
namespace {

constexpr const char* kUsage = R"(Usage: kevo encode [OPTION]... INPUT OUTPUT
   or: kevo encode [OPTION]... -d FOLDER INPUT...
Encode a bi-level PBM, TIFF or PNG image as a KEVO file. '-' is standard input or output.

  -d, --directory=FOLDER  write FOLDER/NAME.kevo for every INPUT (made if missing)
  -j, --jobs=N            encode N files at a time with -d (default: all cores)
      --page=N            take page N (1 = first) of a multi-page TIFF
      --threshold=N       make any PNG bi-level: brightness below N (0-256) is black
      --xres=DPI          horizontal resolution to record (default: the input's, else 300)
      --yres=DPI          vertical resolution to record (default: the input's, else 300)
      --orientation=N     orientation to record: 0 (default) or 2
  -q, --quiet             no progress line and no summary
      --help              show this help
)";

const std::vector<OptionSpec> kOptions = {
    {"directory", 'd', true}, {"jobs", 'j', true}, {"page", 0, true},        {"threshold", 0, true},
    {"xres", 0, true},        {"yres", 0, true},   {"orientation", 0, true}, {"quiet", 'q', false},
    {"help", 0, false},
};

struct EncodeSettings {
    int page = 1;
    std::optional<int> threshold;
    std::optional<int32_t> xResolution, yResolution;
    int32_t orientation = 0;
};

Bitmap readImage(const std::vector<uint8_t>& bytes, const EncodeSettings& settings) {
    if (bytes.empty()) throw ToolError("empty file, not an image");
    if (looksLikeTiff(bytes)) return readTiff(bytes, settings.page);
    if (settings.page != 1) throw ToolError("has a single page; --page is for multi-page TIFF");
    if (looksLikePnm(bytes)) return readPbm(bytes);
    if (looksLikePng(bytes)) return readPng(bytes, settings.threshold);
    throw ToolError("not a PBM, TIFF or PNG image");
}

int32_t storableResolution(int32_t dpi, const char* axis) {
    if (dpi < 1 || dpi > 65535)
        throw ToolError(std::string("the ") + axis + " resolution of " + std::to_string(dpi) +
                        " dpi cannot be recorded (1 to 65535); give --" + (axis[0] == 'h' ? "xres" : "yres"));
    return dpi;
}

JobResult encodeOne(const Job& job, const EncodeSettings& settings) {
    return guardedJob(job, [&](JobResult& result) {
        const std::vector<uint8_t> bytes = readWholeFile(job.input);
        result.inputBytes = bytes.size();
        const Bitmap image = readImage(bytes, settings);
        SaveSettings save;
        const auto x = settings.xResolution ? settings.xResolution : image.xResolution ? image.xResolution : image.yResolution;
        const auto y = settings.yResolution ? settings.yResolution : image.yResolution ? image.yResolution : image.xResolution;
        save.xResolution = storableResolution(x.value_or(kDefaultResolution), "horizontal");
        save.yResolution = storableResolution(y.value_or(kDefaultResolution), "vertical");
        save.orientation = settings.orientation;

        result.file = displayName(job.output, true);
        OutputFile output(job.output);
        const int32_t status = saveBitmap(image, save, output.tempPath());
        if (status != STATUS_OK) throw ToolError(describeStatus(status, ""));
        struct stat info{};
        if (::stat(output.tempPath().c_str(), &info) == 0) result.outputBytes = static_cast<uint64_t>(info.st_size);
        output.commit();
        result.ok = true;
    });
}

} // namespace

int encodeCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    EncodeSettings settings;
    unsigned jobs = defaultJobs();
    try {
        options = parseOptions(args, kOptions);
        if (options.has("help")) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        settings.page = static_cast<int>(options.integer("page", 1, 65535).value_or(1));
        if (auto t = options.integer("threshold", 0, 256)) settings.threshold = static_cast<int>(*t);
        if (auto x = options.integer("xres", 1, 65535)) settings.xResolution = static_cast<int32_t>(*x);
        if (auto y = options.integer("yres", 1, 65535)) settings.yResolution = static_cast<int32_t>(*y);
        if (auto o = options.integer("orientation", 0, 2)) {
            if (*o == 1) throw UsageError("--orientation is 0 or 2: the file records no other value");
            settings.orientation = static_cast<int32_t>(*o);
        }
        if (auto j = options.integer("jobs", 1, 256)) jobs = static_cast<unsigned>(*j);
    } catch (const UsageError& error) {
        return usageFailure("encode", error.what());
    }
    auto work = [&](const Job& job) { return encodeOne(job, settings); };
    return runConversions("encode", options, jobs, "kevo", work, "encoded");
}

} // namespace kevo_tool
