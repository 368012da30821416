// One conversion, whichever the direction: an output that exists left alone when asked, the
// work of encode_file.cpp or decode_file.cpp, the clock; and the words of a failure.
#include "convert.h"

#include <sys/stat.h>

#include <chrono>

namespace kevo_tool {
namespace {

// Through links, as the output is written: a dangling link names an output still to be made.
bool exists(const std::string& path) {
    struct stat info{};
    return path != "-" && ::stat(path.c_str(), &info) == 0;
}

} // namespace

JobResult convert(const Job& job, const ConversionSettings& settings) {
    const auto begun = std::chrono::steady_clock::now();
    JobResult result;
    if (settings.skipExisting && !job.output.empty() && exists(job.output)) {
        result.status = JobStatus::Skipped;
        result.error = "the output exists";
        if (settings.encode) describeExistingKevo(job, result);
        else describeExistingImage(job, result);
    } else if (settings.encode) {
        result = encodeFile(job, settings.encoding, settings.sync);
    } else {
        // With -d every output is named with the extension of the chosen format, so that the
        // format of an output's name is the chosen one in both cases.
        const ImageFormat format =
            settings.decoding.format.value_or(formatOfName(job.output).value_or(ImageFormat::Pbm));
        result = decodeFile(job, format, settings.decoding, settings.sync);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return result;
}

std::string failureWords(const Job& job, const JobResult& result) {
    return (result.file.empty() ? job.input : result.file) + ": " + result.error;
}

void requireKnownFormat(const std::string& output, const DecodeSettings& settings) {
    // A stream (standard output, an existing device or FIFO) gets PBM; a file is named for its
    // format.
    struct stat target{};
    const bool stream = output == "-" || (::stat(output.c_str(), &target) == 0 && !S_ISREG(target.st_mode));
    if (!settings.format && !output.empty() && !stream && !formatOfName(output))
        throw UsageError("the format of '" + output + "' is not known by its name: name it .pbm, .tif, .tiff or "
                         ".png, or give --format");
}

} // namespace kevo_tool
