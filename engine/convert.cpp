// One conversion, whichever the direction: an output that exists left alone when asked, the
// work of encode_file.cpp or decode_file.cpp, the clock; and the words of a failure.
#include "convert.h"

#include <sys/stat.h>

#include <chrono>

#include "output_target.h"
#include "page_ocr.h"

namespace kevo_tool {
namespace {

// Through links, as the output is written: a dangling link names an output still to be made.
// What the output rules refuse (another user's link in a shared folder, ...) is not looked at:
// the job refuses it as a run without --skip-existing does.
bool exists(const std::string& path) {
    kevo_host::OutputTarget target;
    return path != "-" && kevo_host::resolveOutputTarget(path.c_str(), target) == kevo_host::TargetCheck::Ok &&
           target.kind != kevo_host::TargetKind::Missing;
}

} // namespace

JobResult convert(const Job& job, const ConversionSettings& settings) {
    const auto begun = std::chrono::steady_clock::now();
    JobResult result;
    bool done = false;
    if (settings.skipExisting && !job.output.empty() && exists(job.output)) {
        result.status = JobStatus::Skipped;
        result.error = "the output exists";
        done = settings.encode                                       ? describeExistingKevo(job, result)
               : decodesToPdf(job.output, settings.decoding) ? describeExistingPdf(job, settings.decoding, result)
                                                               : describeExistingImage(job, result);
    }
    if (!done) {
        // An existing output that does not read back whole is made again, with a word on why.
        std::vector<std::string> why = std::move(result.warnings);
        const Durability sync =
            !settings.sync ? Durability::None : settings.groupSync ? Durability::Deferred : Durability::Each;
        if (settings.encode) {
            result = encodeFile(job, settings.encoding, sync);
        } else if (decodesToPdf(job.output, settings.decoding)) {
            // A document is synced on its own, its sidecar before it: never in a group.
            result = decodePdfFile(job, settings.decoding, sync == Durability::None ? sync : Durability::Each);
        } else {
            // With -d every output is named with the extension of the chosen format, so that the
            // format of an output's name is the chosen one in both cases.
            const ImageFormat format =
                settings.decoding.format.value_or(imageFormatOf(formatOfName(job.output)).value_or(ImageFormat::Pbm));
            result = decodeFile(job, format, settings.decoding, sync);
        }
        result.warnings.insert(result.warnings.begin(), why.begin(), why.end());
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    result.command = settings.encode ? "encode" : "decode";
    result.settings = settingsOf(job, settings);
    return result;
}

nlohmann::ordered_json settingsOf(const Job& job, const ConversionSettings& settings) {
    using json = nlohmann::ordered_json;
    auto given = [](const std::optional<int32_t>& value) { return value ? json(*value) : json(); };
    if (!settings.encode && decodesToPdf(job.output, settings.decoding)) {
        json pdf = {{"format", "pdf"}};
        if (const auto& ocr = settings.decoding.ocr) {
            pdf["ocr"] = ocr->languages();
            if (ocr->text() != TextFormat::None) pdf["text"] = textFormatName(ocr->text());
        }
        return pdf;
    }
    if (!settings.encode) {
        const ImageFormat format =
            settings.decoding.format.value_or(imageFormatOf(formatOfName(job.output)).value_or(ImageFormat::Pbm));
        return {{"format", formatName(format)}};
    }
    const EncodeSettings& e = settings.encoding;
    return {
        {"format", "kevo"},
        {"threshold", e.read.threshold ? json(*e.read.threshold) : json()},
        {"defaultDpi", e.defaultX ? json::array({*e.defaultX, *e.defaultY}) : json()},
        {"page", e.pageGiven ? json(e.read.page) : json()},
        {"allPages", e.allPages},
        {"xres", given(e.xResolution)},
        {"yres", given(e.yResolution)},
        {"orientation", given(e.orientation)},
    };
}

void requireEncodeFormat(const std::optional<std::string>& format) {
    if (format && formatNamed(*format) != FileFormat::Kevo)
        throw UsageError("encode writes KEVO files: --format is kevo, not '" + *format + "'");
}

void requireKevoName(const std::string& output, const EncodeSettings& settings) {
    // A KEVO file under another format's name would be taken for that format's file.
    if (!settings.formatGiven && output != "-" && namedForAnImageFormat(output))
        throw UsageError("'" + output + "' is named for another image format; name it .kevo, or give --format kevo " +
                         "to write KEVO bytes under that name");
}

std::string failureWords(const Job& job, const JobResult& result) {
    return (result.file.empty() ? job.input : result.file) + ": " + result.error;
}

void requireKnownFormat(const std::string& output, const DecodeSettings& settings) {
    // A stream (standard output, an existing device or FIFO) gets PBM; a file is named for its
    // format.
    struct stat target{};
    const bool stream = output == "-" || (::stat(output.c_str(), &target) == 0 && !S_ISREG(target.st_mode));
    if (!settings.format && !settings.pdf && !output.empty() && !stream && !imageFormatOf(formatOfName(output)) &&
        formatOfName(output) != FileFormat::Pdf)
        throw UsageError("the format of '" + output + "' is not known by its name: name it .pbm, .tif, .tiff or "
                         ".png, or give --format");
}

} // namespace kevo_tool
