// kevo encode's work: PBM, TIFF or PNG in, a KEVO file out.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "convert.h"
#include "digest.h"
#include "filter_host.h"
#include "input_bytes.h"
#include "output_file.h"
#include "output_folders.h"
#include "tiff_io.h"

namespace kevo_tool {
namespace {

int32_t storableResolution(int32_t dpi, const char* axis) {
    if (dpi < 1 || dpi > 65535)
        throw ToolError(std::string("the ") + axis + " resolution of " + std::to_string(dpi) +
                        " dpi cannot be recorded (1 to 65535); give --" + (axis[0] == 'h' ? "xres" : "yres"));
    return dpi;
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
    else if (input.trailingData || image.trailingData)
        result.warnings.push_back("data follows the image; it is ignored");
}

} // namespace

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

JobResult encodeFile(const Job& job, const EncodeSettings& settings, Durability sync) {
    return guardedJob(job, [&](JobResult& result) {
        checkInputAndOutput(job.input, job.output);
        const InputBytes input = readInput(job.input);
        result.inputBytes = input.size;
        result.inputSha256 = input.sha256;
        ReadSettings read = settings.read;
        if (job.page > 0) read.page = job.page;
        // A page of plain Group 4 is coded from its code words, without pixels; any other
        // input, or code that turns out not to be plain, from its decoded pixels.
        const ImageSource source = input.source();
        std::optional<TiffG4Page> g4 = looksLikeTiff(source.head()) ? readTiffG4(source, read.page) : std::nullopt;
        const Bitmap image = g4 ? std::move(g4->image) : readImage(source, read);
        requireUnchanged(input.stamp, job.input);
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
        OutputFile output(job.output, {sync, false});
        int32_t status = g4 ? saveG4Code(g4->code, image, save, output.path()) : STATUS_BAD_STREAM;
        if (status == STATUS_BAD_STREAM) status = saveBitmap(g4 ? readImage(source, read) : image, save, output.path());
        if (status != STATUS_OK) throw ToolError(describeStatus(status, ""));
        describeFile(output.path(), result.outputBytes, result.outputSha256);
        result.staged = output.commit();
    });
}

// A skipped job's line: the existing output's shape, sizes and digests, as a run that wrote it
// would have reported them.
bool describeExistingKevo(const Job& job, JobResult& result) {
    const Probe probe = probeFile(job.output);
    std::optional<std::string> fault = probe.recognised ? undecodable(probe) : "it is not a KEVO file";
    if (!fault) {
        const LoadOutcome outcome = loadFile(job.output, probe.info, nullptr, probe.info.height);
        if (outcome.status != STATUS_OK) fault = describeLoadFailure(outcome, probe.info.height);
    }
    if (fault) {
        result.warnings.push_back("the existing output does not decode completely (" + *fault + "); made again");
        return false;
    }
    describeFile(job.input, result.inputBytes, result.inputSha256);
    describeFile(job.output, result.outputBytes, result.outputSha256);
    result.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};
    return true;
}

// --all-pages: a job for every page of a multi-page input, named NAME-PAGE.kevo with the page
// numbers padded to one width, so that name order is page order.
std::vector<Job> everyPage(std::vector<Job> jobs) {
    std::vector<Job> pages;
    for (auto& job : jobs) {
        int count = 1;
        try {
            count = job.input == "-" ? countPages(readWholeFile(job.input)) : countPages(readInput(job.input).source());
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

} // namespace kevo_tool
