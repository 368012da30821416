// kevo decode: a KEVO file in, PBM, TIFF (CCITT G4) or PNG out.
#include <cstdio>

#include "commands.h"
#include "conversions.h"
#include "convert.h"
#include "document_writer.h"
#include "page_ocr.h"
#include "inputs.h"
#include "options.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

constexpr const char* USAGE = R"(Usage: kevo decode [OPTION]... INPUT OUTPUT
   or: kevo decode [OPTION]... -d FOLDER INPUT...
   or: kevo decode [OPTION]... -o DOCUMENT INPUT...
Decode a KEVO file to PBM, TIFF (CCITT Group 4), PNG or a one-page PDF. '-' is standard
input or output. The format follows OUTPUT's extension (.pbm, .tif/.tiff, .png, .pdf; PBM for
'-'), or --format; another extension is a usage error. A page of two colours other than black
and white keeps them in PNG (a 1-bit palette) and PDF.

  -f, --format=FORMAT     write FORMAT: pbm, tiff, png or pdf (with -o: pdf or tiff)
  -d, --directory=FOLDER  write FOLDER/NAME.pbm (.tif, .png, .pdf) for every INPUT (folders
                          made as their outputs are written)
  -o, --output=DOCUMENT   write every INPUT, in order, as a page of one PDF (.pdf) or
                          multi-page TIFF G4 (.tif, .tiff); -f pdf or -f tiff for other names
      --title=TEXT        the document's title (with -o; with -f pdf -d, every PDF's)
      --ocr=LANG[+LANG]   recognise each page's words (tesseract's languages, e.g. eng or
                          deu+eng) and lay them as invisible text under the page's image, so
                          that the PDF can be searched (PDF outputs only)
      --text=FORMAT       with --ocr, write the words beside each PDF too: txt, hocr or alto
                          (DOCUMENT.txt, .hocr, .alto.xml; one per document with -o)
  -r, --recursive         take the .kevo files below folders among the inputs and mirror their
                          paths below FOLDER
      --files-from=LIST   take the inputs named in LIST, one a line ('-': standard input)
  -0, --null              the names in LIST end with NUL, not newline
      --skip-existing     leave outputs that exist alone (counted as skipped; not with -o
                          or a single OUTPUT.pdf)
      --report=FILE       write one JSON object a line per input to FILE (not with -o or a
                          single OUTPUT.pdf)
  -j, --jobs=N            decode N files at a time with -d or -o (default: all cores)
      --no-sync           do not sync the outputs to the disk (a crash may lose them)
      --salvage           of a truncated or damaged file, write the rows that decoded and fill
                          the rest with colour 0 (the exit status is still 1): of a truncated
                          file they are exact; of damaged data, rows before the damage was
                          found may be wrong too (not with PDF or -o)
  -v, --verbose           in a batch, name every file of a repeated warning, not their count
  -q, --quiet             no warnings, progress line or summary
  -h, --help              show this help
)";

std::vector<OptionSpec> decodeOptions() {
    auto options = conversionOptions();
    options.insert(options.end(), {{"format", 'f', true}, {"salvage", 0, false}, {"output", 'o', true}, {"title", 0, true},
                                        {"ocr", 0, true}, {"text", 0, true}});
    return options;
}

// The format --format names for decode (pbm, tiff, png, pdf), or nothing; throws UsageError.
std::optional<FileFormat> decodeFormat(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const auto format = formatNamed(*name);
    if (!format) throw UsageError(unknownFormat(*name));
    if (*format == FileFormat::Kevo)
        throw UsageError("decode writes pbm, tiff, png or pdf, not '" + *name + "' (encode writes kevo)");
    return format;
}

// The OUTPUT of "INPUT OUTPUT" when it is a PDF (-f pdf, or named .pdf): a document of one page.
std::optional<std::string> singlePdfOutput(const ParsedOptions& options, const CommonSettings& common,
                                           std::optional<FileFormat> format) {
    if (options.has("output") || common.folder || common.selection.recursive || common.selection.filesFrom ||
        options.operands().size() != 2)
        return std::nullopt;
    const std::string& output = options.operands()[1];
    if (format.value_or(formatOfName(output).value_or(FileFormat::Pbm)) != FileFormat::Pdf) return std::nullopt;
    return output;
}

// The recognition --ocr and --text ask for (with a PDF `output`, "-" for standard output), or
// none; throws UsageError.
std::shared_ptr<OcrEngines> ocrSettings(const ParsedOptions& options, bool pdf, const std::string& output) {
    return recognitionFor(options.value("ocr"), options.value("text"), pdf, output);
}

} // namespace

int decodeCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    CommonSettings common;
    DecodeSettings settings;
    std::optional<FileFormat> format;
    try {
        options = parseOptions(args, decodeOptions());
        if (options.has("help")) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        common = commonSettings(options, {".kevo"});
        format = decodeFormat(options.value("format"));
        const auto single = singlePdfOutput(options, common, format);
        // A document is one output, made whole or not at all: nothing to report a page at a time
        // or to skip, and an option that did nothing would be taken for one that worked.
        if ((options.has("output") || single) && (common.report || common.skipExisting || options.has("salvage")))
            throw UsageError(std::string(common.report ? "--report" : common.skipExisting ? "--skip-existing" : "--salvage") +
                             " does not go with a document (-o DOCUMENT or a single OUTPUT.pdf)");
        if (single) {
            // "INPUT OUTPUT.pdf": a document of one page, not PBM bytes under a PDF's name.
            const DocumentOptions documentSettings{DocumentFormat::Pdf, options.value("title"), 1, common.sync,
                                                   common.quiet, ocrSettings(options, true, *single)};
            return writeDocument({options.operands()[0]}, *single, documentSettings);
        }
        if (const auto document = options.value("output")) {
            if (common.folder) throw UsageError("-o and -d do not go together");
            if (options.operands().empty() && !common.selection.filesFrom) throw UsageError("no input files given");
            const DocumentFormat documentFormat = documentFormatFor(*document, options.value("format"));
            const DocumentOptions documentSettings{documentFormat, options.value("title"), common.threads, common.sync,
                                                   common.quiet,
                                                   ocrSettings(options, documentFormat == DocumentFormat::Pdf, *document)};
            std::vector<NamedOutput> written{{*document, "the document " + *document}};
            const std::string sidecar = sidecarOf(*document, documentSettings);
            if (!sidecar.empty()) written.emplace_back(sidecar, "the sidecar " + sidecar);
            if (refusesToOverwriteList(common, written)) return EXIT_USAGE;
            std::vector<std::string> pages;
            for (const auto& input : gatherInputs(options.operands(), common.selection)) pages.push_back(input.path);
            if (refusesTerminal(*document)) return EXIT_USAGE;
            return writeDocument(pages, *document, documentSettings);
        }
        if (format == FileFormat::Pdf) {
            // -f pdf with -d: a PDF of one page for each input, the engine's job.
            if (options.has("salvage")) throw UsageError("--salvage does not go with PDF outputs");
            settings.pdf = true;
            settings.title = options.value("title");
            settings.ocr = ocrSettings(options, true, "");
        } else {
            ocrSettings(options, false, "");
            settings.title = options.value("title");
            settings.format = imageFormatOf(format);
            settings.salvage = options.has("salvage");
            requireDecodeSettings(singleOutput(options, common), settings);
        }
    } catch (const UsageError& error) {
        return usageFailure("decode", error.what());
    }
    if (refusesTerminal(singleOutput(options, common))) return EXIT_USAGE;
    ConversionSettings conversion;
    conversion.encode = false;
    conversion.decoding = settings;
    conversion.sync = common.sync;
    conversion.groupSync = true; // runBatch syncs the outputs in groups
    conversion.skipExisting = common.skipExisting;
    auto work = [&conversion](const Job& job) { return convert(job, conversion); };
    RunExtras extras;
    extras.outputFiles = [&conversion](const Job& job) { return outputFilesOf(job, conversion); };
    return runConversions("decode", options, common, formatExtension(format.value_or(FileFormat::Pbm)),
                          "decoded", work, {}, extras);
}

} // namespace kevo_tool
