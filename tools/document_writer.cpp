// The page loop of a document: each page decoded through the filter host into Group 4 code and
// handed to the document's writer; the document is put in place only when every page is in.
#include "document_writer.h"

#include <cctype>

#include "batch.h"
#include "commands.h"
#include "document_formats.h"
#include "filter_host.h"
#include "options.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<DocumentFormat> formatNamed(const std::string& name) {
    const std::string lower = lowered(name);
    if (lower == "pdf") return DocumentFormat::Pdf;
    if (lower == "tiff" || lower == "tif") return DocumentFormat::Tiff;
    return std::nullopt;
}

// Decodes one KEVO file into its Group 4 code; throws ToolError.
G4Page codePage(const std::string& name) {
    const InputFile input(name);
    const Probe probe = probeFile(input.path());
    if (auto why = undecodable(probe)) throw ToolError(*why);
    G4Page page;
    const auto sink = makeG4Sink(page);
    const LoadOutcome outcome = loadFile(input.path(), probe.info, sink.get(), probe.info.height);
    if (outcome.status != STATUS_OK) throw ToolError(describeLoadFailure(outcome, probe.info.height));
    return page;
}

} // namespace

DocumentFormat documentFormatFor(const std::string& output, const std::optional<std::string>& formatName) {
    if (formatName) {
        if (auto format = formatNamed(*formatName)) return *format;
        throw UsageError("a document is pdf or tiff, not '" + *formatName + "'");
    }
    const auto slash = output.rfind('/');
    const auto dot = output.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        if (auto format = formatNamed(output.substr(dot + 1))) return *format;
    throw UsageError("name the document .pdf, .tif or .tiff, or give --format pdf or tiff");
}

int writeDocument(const std::vector<std::string>& pages, const std::string& output, const DocumentOptions& options) {
    const std::string document = displayName(output, true);
    try {
        OutputFile file(output);
        const auto writer = options.format == DocumentFormat::Pdf
                                ? makePdfWriter(file.tempPath(), options.title)
                                : makeTiffDocumentWriter(file.tempPath(), pages.size(), options.title);
        for (size_t i = 0; i < pages.size(); ++i) {
            G4Page page;
            try {
                page = codePage(pages[i]);
            } catch (const ToolError& error) {
                reportError(displayName(pages[i], false), std::string(error.what()) + " (page " +
                                                              std::to_string(i + 1) + " of " +
                                                              std::to_string(pages.size()) + "; " + document +
                                                              " not written)");
                return kExitFailed;
            }
            writer->addPage(page);
        }
        writer->finish();
        file.commit();
    } catch (const ToolError& error) {
        reportError(document, error.what());
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        reportError(document, "out of memory");
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace kevo_tool
