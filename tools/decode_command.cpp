// kevo decode: a KEVO file in, PBM, TIFF (CCITT G4) or PNG out.
#include <cctype>
#include <cstdio>

#include "commands.h"
#include "conversions.h"
#include "convert.h"
#include "document_writer.h"
#include "inputs.h"
#include "options.h"

namespace kevo_tool {
namespace {

constexpr const char* USAGE = R"(Usage: kevo decode [OPTION]... INPUT OUTPUT
   or: kevo decode [OPTION]... -d FOLDER INPUT...
   or: kevo decode [OPTION]... -o DOCUMENT INPUT...
Decode a KEVO file to PBM, TIFF (CCITT Group 4) or PNG. '-' is standard input or output.
The format follows OUTPUT's extension (.pbm, .tif/.tiff, .png; PBM for '-'), or --format;
another extension is a usage error. An OUTPUT named .pdf is a one-page PDF.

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
                          the rest with colour 0 (the exit status is still 1): of a truncated
                          file they are exact; of damaged data, rows before the damage was
                          found may be wrong too (not with -o or OUTPUT.pdf)
  -v, --verbose           in a batch, name every file of a repeated warning, not their count
  -q, --quiet             no warnings, progress line or summary
  -h, --help              show this help
)";

std::vector<OptionSpec> decodeOptions() {
    auto options = conversionOptions();
    options.insert(options.end(), {{"format", 'f', true}, {"salvage", 0, false}, {"output", 'o', true}, {"title", 0, true}});
    return options;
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
        common = commonSettings(options, {".kevo"});
        // A document is one output, made whole or not at all: nothing to report a page at a time
        // or to skip, and an option that did nothing would be taken for one that worked.
        if ((options.has("output") || singlePdfOutput(options, common)) &&
            (common.report || common.skipExisting || options.has("salvage")))
            throw UsageError(std::string(common.report ? "--report" : common.skipExisting ? "--skip-existing" : "--salvage") +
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
            if (refusesTerminal(*document)) return EXIT_USAGE;
            return writeDocument(pages, *document, documentSettings);
        }
        if (options.has("title")) throw UsageError("--title goes with -o DOCUMENT");
        if (const auto name = options.value("format")) {
            settings.format = formatNamed(*name);
            if (!settings.format) throw UsageError("unknown format '" + *name + "' (pbm, tiff or png)");
        }
        settings.salvage = options.has("salvage");
        requireKnownFormat(singleOutput(options, common), settings);
    } catch (const UsageError& error) {
        return usageFailure("decode", error.what());
    }
    if (refusesTerminal(singleOutput(options, common))) return EXIT_USAGE;
    ConversionSettings conversion;
    conversion.encode = false;
    conversion.decoding = settings;
    conversion.sync = common.sync;
    conversion.skipExisting = common.skipExisting;
    auto work = [&conversion](const Job& job) { return convert(job, conversion); };
    return runConversions("decode", options, common, extensionOf(settings.format.value_or(ImageFormat::Pbm)),
                          "decoded", work);
}

} // namespace kevo_tool
