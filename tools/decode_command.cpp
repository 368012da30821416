// kevo decode: a KEVO file in, PBM, TIFF (CCITT G4) or PNG out.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "batch.h"
#include "commands.h"
#include "conversions.h"
#include "digest.h"
#include "document_writer.h"
#include "filter_host.h"
#include "format_names.h"
#include "image_reader.h"
#include "input_bytes.h"
#include "options.h"
#include "output_file.h"
#include "output_folders.h"

namespace kevo_tool {
namespace {

constexpr const char* USAGE = R"(Usage: kevo decode [OPTION]... INPUT OUTPUT
   or: kevo decode [OPTION]... -d FOLDER INPUT...
   or: kevo decode [OPTION]... -o DOCUMENT INPUT...
Decode a KEVO file to PBM, TIFF (CCITT Group 4), PNG or a one-page PDF. '-' is standard
input or output. The format follows OUTPUT's extension (.pbm, .tif/.tiff, .png, .pdf; PBM for
'-'), or --format; another extension is a usage error.

  -f, --format=FORMAT     write FORMAT: pbm, tiff, png or pdf (-o: pdf or tiff)
  -d, --directory=FOLDER  write FOLDER/NAME.pbm (.tif, .png, .pdf) for every INPUT (folders
                          made as their outputs are written)
  -o, --output=DOCUMENT   write every INPUT, in order, as a page of one PDF (.pdf) or
                          multi-page TIFF G4 (.tif, .tiff); -f pdf or -f tiff for other names
      --title=TEXT        the document's title (with -o)
  -r, --recursive         take the .kevo files below folders among the inputs and mirror their
                          paths below FOLDER
      --files-from=LIST   take the inputs named in LIST, one a line ('-': standard input)
  -0, --null              the names in LIST end with NUL, not newline
      --skip-existing     leave outputs that exist alone (counted as skipped; not with -o
                          or a single OUTPUT.pdf)
      --report=FILE       write one JSON object a line per input to FILE (not with -o or a
                          single OUTPUT.pdf)
  -j, --jobs=N            decode N files at a time with -d or -o (default: all cores)
      --no-sync           do not wait for each output to reach the disk
      --salvage           of a truncated or damaged file, write the rows that decoded and fill
                          the rest with colour 0 (the exit status is still 1): of a truncated
                          file they are exact; of damaged data, rows before the damage was
                          found may be wrong too (not with a PDF or -o)
  -v, --verbose           in a batch, name every file of a repeated warning, not their count
  -q, --quiet             no warnings, progress line or summary
  -h, --help              show this help
)";

std::vector<OptionSpec> decodeOptions() {
    auto options = conversionOptions();
    options.insert(options.end(), {{"format", 'f', true}, {"salvage", 0, false}, {"output", 'o', true}, {"title", 0, true}});
    return options;
}

struct DecodeSettings {
    std::optional<FileFormat> format; // --format
    bool salvage = false;
    bool sync = true;
};

ImageFormat imageFormatOf(FileFormat format) {
    return format == FileFormat::Tiff ? ImageFormat::Tiff : format == FileFormat::Png ? ImageFormat::Png : ImageFormat::Pbm;
}

// The OUTPUT of "INPUT OUTPUT" when it is a PDF (named .pdf or -f pdf), a document of one page.
std::optional<std::string> singlePdfOutput(const ParsedOptions& options, const CommonSettings& common,
                                           const DecodeSettings& settings) {
    if (options.has("output") || common.folder || common.selection.recursive || common.selection.filesFrom ||
        options.operands().size() != 2)
        return std::nullopt;
    const std::string& output = options.operands()[1];
    if (settings.format.value_or(formatOfName(output).value_or(FileFormat::Pbm)) != FileFormat::Pdf) return std::nullopt;
    return output;
}

// What the output cannot say about the page: its orientation (but in TIFF), and colours other
// than black and white (but in PNG).
void noteDroppedData(ImageFormat format, const LoadOutcome& outcome, JobResult& result) {
    if (!outcome.started) return;
    std::string name = formatName(format);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (outcome.shape.orientation != 0 && format != ImageFormat::Tiff)
        result.warnings.push_back("the page is stored bottom-up (orientation 2), which " + name +
                                  " cannot record; its rows are written as stored");
    if (!blackOnWhite(outcome) && format != ImageFormat::Png)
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

// What the rows of a load that stopped early are worth: only a truncation leaves exact rows; an
// arithmetic-coded stream is wrong from a damaged byte on, and the damage shows only later.
std::string rowsClaim(const LoadOutcome& outcome) {
    const std::string rows = std::to_string(outcome.rowsDelivered) + (outcome.rowsDelivered == 1 ? " row" : " rows");
    if (outcome.status == STATUS_FILE_READ) return rows + " exact";
    return rows + " decoded before the damage was found; rows before it may be wrong too";
}

// A job of "-f pdf -d FOLDER": the input as a PDF of one page.
JobResult decodeToPdf(const Job& job, const DocumentOptions& options) {
    return guardedJob(job, [&](JobResult& result) {
        checkInputAndOutput(job.input, job.output);
        describeFile(job.input, result.inputBytes, result.inputSha256);
        const Probe probe = probeFile(job.input);
        if (auto why = undecodable(probe)) throw ToolError(*why);
        result.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};
        const OutputFolders folders(job.outputRoot, job.output);
        writeOnePageDocument(job.input, job.output, options);
        describeFile(job.output, result.outputBytes, result.outputSha256);
    });
}

JobResult decodeOne(const Job& job, ImageFormat format, const DecodeSettings& settings) {
    return guardedJob(job, [&](JobResult& result) {
        checkInputAndOutput(job.input, job.output);
        const FileStamp before = job.input == "-" ? FileStamp{} : stampOf(job.input);
        const InputFile input(job.input);
        describeFile(input.path(), result.inputBytes, result.inputSha256);
        const Probe probe = probeFile(input.path());
        if (auto why = undecodable(probe)) throw ToolError(*why);
        result.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};

        result.file = displayName(job.output, true);
        const OutputFolders folders(job.outputRoot, job.output);
        OutputFile output(job.output, {settings.sync, format == ImageFormat::Tiff});
        result.file = displayName(job.input, false);
        const auto sink = makeSink(format, output.path());
        const LoadOutcome outcome = loadFile(input.path(), probe.info, sink.get(), probe.info.height);
        requireUnchanged(before, job.input);
        noteDroppedData(format, outcome, result);
        if (outcome.status != STATUS_OK) {
            const bool damaged = outcome.status == STATUS_FILE_READ || outcome.status == STATUS_BAD_STREAM;
            if (!damaged) {
                if (outcome.status == HOST_STATUS_OUTPUT_FAILED || outcome.status == STATUS_FILE_WRITE)
                    result.file = displayName(job.output, true);
                throw ToolError(describeLoadFailure(outcome, probe.info.height));
            }
            result.rowsDecoded = outcome.rowsDelivered;
            result.rowsExact = outcome.status == STATUS_FILE_READ;
            if (!settings.salvage) throw ToolError(describeLoadFailure(outcome, probe.info.height));
            result.file = displayName(job.output, true);
            fillRemainingRows(*sink, outcome, probe);
            describeFile(output.path(), result.outputBytes, result.outputSha256);
            output.commit();
            result.file = displayName(job.input, false);
            throw ToolError(describeLoadFailure(outcome, probe.info.height) + "; " + rowsClaim(outcome) +
                            "; salvaged into " + displayName(job.output, true) + ", the rest filled with colour 0");
        }
        describeFile(output.path(), result.outputBytes, result.outputSha256);
        result.file = displayName(job.output, true);
        output.commit();
    });
}

// A skipped job's line: what the existing output holds, as a run that wrote it would have said.
void describeExisting(const Job& job, JobResult& result) {
    describeFile(job.input, result.inputBytes, result.inputSha256);
    describeFile(job.output, result.outputBytes, result.outputSha256);
    try {
        const Bitmap image = readImage(readInput(job.output).bytes, {});
        result.shape = ImageShape{image.width, image.height, image.xResolution.value_or(0), image.yResolution.value_or(0)};
    } catch (const ToolError& error) {
        result.warnings.push_back(std::string("the existing output cannot be read: ") + error.what());
        return;
    }
    // A PBM records no resolution: the line gives the input's, as a written one does.
    const Probe probe = probeFile(job.input);
    if (!probe.recognised) return;
    if (result.shape->xResolution == 0 && result.shape->yResolution == 0) {
        result.shape->xResolution = probe.info.xResolution;
        result.shape->yResolution = probe.info.yResolution;
    }
    if (probe.info.width != result.shape->width || probe.info.height != result.shape->height)
        result.warnings.push_back("the existing output is " + std::to_string(result.shape->width) + " x " +
                                  std::to_string(result.shape->height) + " pixels, the input " +
                                  std::to_string(probe.info.width) + " x " + std::to_string(probe.info.height));
}

} // namespace

int decodeCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    CommonSettings common;
    DecodeSettings settings;
    try {
        options = parseOptions(args, decodeOptions());
        if (options.has("help")) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        common = commonSettings("decode", options, {".kevo"});
        if (const auto name = options.value("format")) {
            settings.format = formatNamed(*name);
            if (!settings.format) throw UsageError(unknownFormat(*name));
            if (*settings.format == FileFormat::Kevo)
                throw UsageError("decode writes pbm, tiff, png or pdf, not '" + *name + "' (encode writes kevo)");
        }
        const auto single = singlePdfOutput(options, common, settings);
        // A document is one output, made whole or not at all: nothing to report a page at a time
        // or to skip, and an option that did nothing would be taken for one that worked.
        if ((options.has("output") || single) && (common.report || common.skipExisting || options.has("salvage")))
            throw UsageError(std::string(common.report ? "--report" : common.skipExisting ? "--skip-existing" : "--salvage") +
                             " does not go with a document (-o DOCUMENT or a single OUTPUT.pdf)");
        if (settings.format == FileFormat::Pdf && options.has("salvage"))
            throw UsageError("--salvage does not go with PDF outputs");
        if (single) {
            // "INPUT OUTPUT.pdf": a document of one page, not PBM bytes under a PDF's name.
            const DocumentOptions documentSettings{DocumentFormat::Pdf, options.value("title"), 1, common.sync,
                                                   common.quiet};
            return writeDocument({options.operands()[0]}, *single, documentSettings);
        }
        if (const auto document = options.value("output")) {
            if (common.folder) throw UsageError("-o and -d do not go together");
            if (options.operands().empty() && !common.selection.filesFrom) throw UsageError("no input files given");
            const DocumentOptions documentSettings{documentFormatFor(*document, options.value("format")),
                                                   options.value("title"), common.threads, common.sync, common.quiet};
            if (refusesToOverwriteList(common, {{*document, "the document " + *document}})) return EXIT_USAGE;
            std::vector<std::string> pages;
            for (const auto& input : gatherInputs(options.operands(), common.selection)) pages.push_back(input.path);
            if (refusesTerminal(*document)) return EXIT_USAGE;
            return writeDocument(pages, *document, documentSettings);
        }
        if (options.has("title") && settings.format != FileFormat::Pdf)
            throw UsageError("--title goes with -o DOCUMENT or PDF outputs");
        settings.salvage = options.has("salvage");
        settings.sync = common.sync;
        // A stream (standard output, an existing device or FIFO) gets PBM; a file is named for
        // its format, so that x.jpg never holds PBM bytes.
        const std::string output = singleOutput(options, common);
        struct stat target{};
        const bool stream = output == "-" || (::stat(output.c_str(), &target) == 0 && !S_ISREG(target.st_mode));
        const auto named = formatOfName(output);
        if (!settings.format && !output.empty() && !stream && (!named || *named == FileFormat::Kevo))
            throw UsageError("the format of '" + output + "' is not known by its name: name it .pbm, .tif, .tiff, "
                             ".png or .pdf, or give --format");
        const FileFormat chosen = settings.format.value_or(output.empty() ? FileFormat::Pbm : named.value_or(FileFormat::Pbm));
        common.reportSettings = {{"format", formatWord(chosen)}};
    } catch (const UsageError& error) {
        return usageFailure("decode", error.what());
    }
    if (refusesTerminal(singleOutput(options, common))) return EXIT_USAGE;
    if (settings.format == FileFormat::Pdf) {
        const DocumentOptions pdf{DocumentFormat::Pdf, options.value("title"), 1, common.sync, common.quiet};
        return runConversions("decode", options, common, "pdf", "decoded",
                              [&pdf](const Job& job) { return decodeToPdf(job, pdf); });
    }
    // With -d every output is named with the extension of the chosen format, so that the format
    // of an output's name is the chosen one in both cases.
    auto work = [&settings](const Job& job) {
        const auto named = formatOfName(job.output);
        const FileFormat format = settings.format.value_or(named && *named != FileFormat::Kevo ? *named : FileFormat::Pbm);
        return decodeOne(job, imageFormatOf(format), settings);
    };
    return runConversions("decode", options, common, formatExtension(settings.format.value_or(FileFormat::Pbm)),
                          "decoded", work, {}, {true, describeExisting});
}

} // namespace kevo_tool
