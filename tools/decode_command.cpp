// kevo decode: a KEVO file in, PBM, TIFF (CCITT G4) or PNG out.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "batch.h"
#include "commands.h"
#include "document_writer.h"
#include "filter_host.h"
#include "options.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

constexpr const char* kUsage = R"(Usage: kevo decode [OPTION]... INPUT OUTPUT
   or: kevo decode [OPTION]... -d FOLDER INPUT...
   or: kevo decode [OPTION]... -o DOCUMENT INPUT...
Decode a KEVO file to PBM, TIFF (CCITT Group 4) or PNG. '-' is standard input or output.
The format follows OUTPUT's extension (.pbm, .tif/.tiff, .png), else PBM.

  -f, --format=FORMAT     write FORMAT: pbm, tiff or png
  -d, --directory=FOLDER  write FOLDER/NAME.pbm (.tif, .png) for every INPUT (made if missing)
  -o, --output=DOCUMENT   write every INPUT, in order, as a page of one PDF (.pdf) or
                          multi-page TIFF G4 (.tif, .tiff); -f pdf or -f tiff for other names
      --title=TEXT        the document's title (with -o)
  -j, --jobs=N            decode N files at a time with -d or -o (default: all cores)
  -q, --quiet             no progress line and no summary
      --help              show this help
)";

const std::vector<OptionSpec> kOptions = {
    {"format", 'f', true}, {"directory", 'd', true}, {"jobs", 'j', true}, {"quiet", 'q', false}, {"help", 0, false},
    {"output", 'o', true},  {"title", 0, true},
};

std::optional<ImageFormat> formatNamed(std::string name) {
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "pbm") return ImageFormat::Pbm;
    if (name == "tiff" || name == "tif") return ImageFormat::Tiff;
    if (name == "png") return ImageFormat::Png;
    return std::nullopt;
}

ImageFormat formatOfName(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ImageFormat::Pbm;
    return formatNamed(path.substr(dot + 1)).value_or(ImageFormat::Pbm);
}

const char* extensionOf(ImageFormat format) {
    return format == ImageFormat::Tiff ? "tif" : format == ImageFormat::Png ? "png" : "pbm";
}

JobResult decodeOne(const Job& job, ImageFormat format) {
    return guardedJob(job, [&](JobResult& result) {
        const InputFile input(job.input);
        const Probe probe = probeFile(input.path());
        if (auto why = undecodable(probe)) throw ToolError(*why);
        struct stat info{};
        if (::stat(input.path().c_str(), &info) == 0) result.inputBytes = static_cast<uint64_t>(info.st_size);

        result.file = displayName(job.output, true);
        OutputFile output(job.output);
        result.file = displayName(job.input, false);
        const auto sink = makeSink(format, output.tempPath());
        const LoadOutcome outcome = loadFile(input.path(), probe.info, sink.get(), probe.info.height);
        if (outcome.status != STATUS_OK) {
            if (outcome.status == HOST_STATUS_OUTPUT_FAILED || outcome.status == STATUS_FILE_WRITE)
                result.file = displayName(job.output, true);
            throw ToolError(describeLoadFailure(outcome, probe.info.height));
        }
        if (::stat(output.tempPath().c_str(), &info) == 0) result.outputBytes = static_cast<uint64_t>(info.st_size);
        result.file = displayName(job.output, true);
        output.commit();
        result.ok = true;
    });
}

} // namespace

int decodeCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    unsigned jobs = defaultJobs();
    std::optional<ImageFormat> format;
    try {
        options = parseOptions(args, kOptions);
        if (options.has("help")) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (auto j = options.integer("jobs", 1, 256)) jobs = static_cast<unsigned>(*j);
        if (const auto document = options.value("output")) {
            if (options.has("directory")) throw UsageError("-o and -d do not go together");
            if (options.operands().empty()) throw UsageError("no input files given");
            const DocumentOptions settings{documentFormatFor(*document, options.value("format")),
                                           options.value("title"), jobs};
            return writeDocument(options.operands(), *document, settings);
        }
        if (options.has("title")) throw UsageError("--title goes with -o DOCUMENT");
        if (const auto name = options.value("format")) {
            format = formatNamed(*name);
            if (!format) throw UsageError("unknown format '" + *name + "' (pbm, tiff or png)");
        }
    } catch (const UsageError& error) {
        return usageFailure("decode", error.what());
    }
    // With -d every output is named with the extension of the chosen format, so that the format
    // of an output's name is the chosen one in both cases.
    auto work = [&format](const Job& job) {
        return decodeOne(job, format.value_or(job.output == "-" ? ImageFormat::Pbm : formatOfName(job.output)));
    };
    return runConversions("decode", options, jobs, extensionOf(format.value_or(ImageFormat::Pbm)), work, "decoded");
}

} // namespace kevo_tool
