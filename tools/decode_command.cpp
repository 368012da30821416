// kevo decode: a KEVO file in, PBM, TIFF (CCITT G4) or PNG out.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "batch.h"
#include "commands.h"
#include "conversions.h"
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
The format follows OUTPUT's extension (.pbm, .tif/.tiff, .png), else PBM; an OUTPUT named
.pdf is a one-page PDF.

  -f, --format=FORMAT     write FORMAT: pbm, tiff or png
  -d, --directory=FOLDER  write FOLDER/NAME.pbm (.tif, .png) for every INPUT (folders made if missing)
  -o, --output=DOCUMENT   write every INPUT, in order, as a page of one PDF (.pdf) or
                          multi-page TIFF G4 (.tif, .tiff); -f pdf or -f tiff for other names
      --title=TEXT        the document's title (with -o)
  -r, --recursive         take the .kevo files below folders among the inputs and mirror their
                          paths below FOLDER
      --files-from=LIST   take the inputs named in LIST, one a line ('-': standard input)
  -0, --null              the names in LIST end with NUL, not newline
      --skip-existing     leave outputs that exist alone (counted as skipped; not with -o
                          or OUTPUT.pdf)
      --report=FILE       write one JSON object a line per input to FILE (not with -o or
                          OUTPUT.pdf)
  -j, --jobs=N            decode N files at a time with -d or -o (default: all cores)
      --no-sync           do not wait for each output to reach the disk
      --salvage           of a truncated or damaged file, write the rows that decoded and fill
                          the rest with colour 0 (the exit status is still 1)
  -q, --quiet             no warnings, progress line or summary
  -h, --help              show this help
)";

std::vector<OptionSpec> decodeOptions() {
    auto options = conversionOptions();
    options.insert(options.end(), {{"format", 'f', true}, {"salvage", 0, false}, {"output", 'o', true}, {"title", 0, true}});
    return options;
}

struct DecodeSettings {
    std::optional<ImageFormat> format;
    bool salvage = false;
    bool sync = true;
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

// The OUTPUT of "INPUT OUTPUT" when it is named .pdf and no format is asked for.
std::optional<std::string> singlePdfOutput(const ParsedOptions& options, const CommonSettings& common) {
    if (options.has("output") || options.has("format") || common.folder || common.selection.recursive ||
        common.selection.filesFrom || options.operands().size() != 2)
        return std::nullopt;
    const std::string& output = options.operands()[1];
    const auto slash = output.rfind('/');
    const auto dot = output.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension = output.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "pdf") return std::nullopt;
    return output;
}

// What the output cannot say about the page: its orientation (but in TIFF), and colours other
// than black and white.
void noteDroppedData(ImageFormat format, const LoadOutcome& outcome, JobResult& result) {
    if (!outcome.started) return;
    std::string name = formatName(format);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (outcome.shape.orientation != 0 && format != ImageFormat::Tiff)
        result.warnings.push_back("the page is stored bottom-up (orientation 2), which " + name +
                                  " cannot record; its rows are written as stored");
    if (!blackOnWhite(outcome))
        result.warnings.push_back("the page's colours #" + hexColour(outcome.palette) + " and #" +
                                  hexColour(outcome.palette + 4) + " become black and white (the " + name +
                                  " output is black and white)");
}

// After a load that stopped early: the rows it did not deliver, all colour 0.
void fillRemainingRows(RowSink& sink, const LoadOutcome& outcome, const Probe& probe) {
    if (!outcome.started) {
        const FltFileInfo& info = probe.info;
        if (!sink.start({info.width, info.height, info.xResolution, info.yResolution, info.orientation != 0 ? 2 : 0}))
            throw ToolError(sink.error());
    }
    // The sink takes 1 for black: colour 0 is black only when the palette says so.
    const bool colour0IsBlack = outcome.started && outcome.blackColour == 0;
    std::vector<uint8_t> row(Bitmap::rowBytesFor(probe.info.width) + 1, colour0IsBlack ? 0xFF : 0x00);
    for (int32_t y = outcome.rowsDelivered; y < probe.info.height; ++y)
        if (!sink.writeRow(row.data())) throw ToolError(sink.error());
    if (!sink.finish()) throw ToolError(sink.error());
}

JobResult decodeOne(const Job& job, ImageFormat format, const DecodeSettings& settings) {
    return guardedJob(job, [&](JobResult& result) {
        checkInputAndOutput(job.input, job.output);
        const InputFile input(job.input);
        const Probe probe = probeFile(input.path());
        if (auto why = undecodable(probe)) throw ToolError(*why);
        struct stat info{};
        if (::stat(input.path().c_str(), &info) == 0) result.inputBytes = static_cast<uint64_t>(info.st_size);
        result.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};

        result.file = displayName(job.output, true);
        OutputFile output(job.output, {settings.sync, format == ImageFormat::Tiff});
        result.file = displayName(job.input, false);
        const auto sink = makeSink(format, output.path());
        const LoadOutcome outcome = loadFile(input.path(), probe.info, sink.get(), probe.info.height);
        noteDroppedData(format, outcome, result);
        if (outcome.status != STATUS_OK) {
            const bool damaged = outcome.status == STATUS_FILE_READ || outcome.status == STATUS_BAD_STREAM;
            if (!damaged) {
                if (outcome.status == HOST_STATUS_OUTPUT_FAILED || outcome.status == STATUS_FILE_WRITE)
                    result.file = displayName(job.output, true);
                throw ToolError(describeLoadFailure(outcome, probe.info.height));
            }
            if (!settings.salvage) throw ToolError(describeLoadFailure(outcome, probe.info.height));
            result.file = displayName(job.output, true);
            fillRemainingRows(*sink, outcome, probe);
            output.commit();
            result.file = displayName(job.input, false);
            throw ToolError(describeLoadFailure(outcome, probe.info.height) + "; salvaged " +
                            std::to_string(outcome.rowsDelivered) + " rows into " + displayName(job.output, true) +
                            ", the rest filled with colour 0");
        }
        if (::stat(output.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            result.outputBytes = static_cast<uint64_t>(info.st_size);
        result.file = displayName(job.output, true);
        output.commit();
    });
}

} // namespace

int decodeCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    CommonSettings common;
    DecodeSettings settings;
    try {
        options = parseOptions(args, decodeOptions());
        if (options.has("help")) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        common = commonSettings(options, {".kevo"});
        // A document is one output, made whole or not at all: nothing to report a page at a time
        // or to skip, and an option that did nothing would be taken for one that worked.
        if ((options.has("output") || singlePdfOutput(options, common)) && (common.report || common.skipExisting))
            throw UsageError(std::string(common.report ? "--report" : "--skip-existing") +
                             " does not go with a document (-o DOCUMENT or OUTPUT.pdf)");
        if (const auto single = singlePdfOutput(options, common)) {
            // "INPUT OUTPUT.pdf": a document of one page, not PBM bytes under a PDF's name.
            const DocumentOptions documentSettings{DocumentFormat::Pdf, options.value("title"), 1, common.sync,
                                                   common.quiet};
            return writeDocument({options.operands()[0]}, *single, documentSettings);
        }
        if (const auto document = options.value("output")) {
            if (common.folder) throw UsageError("-o and -d do not go together");
            if (options.operands().empty() && !common.selection.filesFrom) throw UsageError("no input files given");
            std::vector<std::string> pages;
            for (const auto& input : gatherInputs(options.operands(), common.selection)) pages.push_back(input.path);
            const DocumentOptions documentSettings{documentFormatFor(*document, options.value("format")),
                                                   options.value("title"), common.threads, common.sync, common.quiet};
            if (refusesTerminal(*document)) return kExitUsage;
            return writeDocument(pages, *document, documentSettings);
        }
        if (options.has("title")) throw UsageError("--title goes with -o DOCUMENT");
        if (const auto name = options.value("format")) {
            settings.format = formatNamed(*name);
            if (!settings.format) throw UsageError("unknown format '" + *name + "' (pbm, tiff or png)");
        }
        settings.salvage = options.has("salvage");
        settings.sync = common.sync;
    } catch (const UsageError& error) {
        return usageFailure("decode", error.what());
    }
    if (refusesTerminal(singleOutput(options, common))) return kExitUsage;
    // With -d every output is named with the extension of the chosen format, so that the format
    // of an output's name is the chosen one in both cases.
    auto work = [&settings](const Job& job) {
        return decodeOne(job, settings.format.value_or(job.output == "-" ? ImageFormat::Pbm : formatOfName(job.output)),
                         settings);
    };
    return runConversions("decode", options, common, extensionOf(settings.format.value_or(ImageFormat::Pbm)),
                          "decoded", work);
}

} // namespace kevo_tool
