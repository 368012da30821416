// The pages of a document: each decoded through the filter host into Group 4 code, several at a
// time just ahead of the document's writer, which takes them in order; the document is put in
// place only when every page is in.
#include "document_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "batch.h"
#include "errors.h"
#include "commands.h"
#include "document_formats.h"
#include "document_pages.h"
#include "options.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What a TIFF document cannot keep of a page: colours other than black and white.
void notePage(const PageFacts& facts, const DocumentOptions& options, const std::string& name, size_t index) {
    if (options.format != DocumentFormat::Tiff || facts.blackOnWhite) return;
    char colours[40];
    std::snprintf(colours, sizeof colours, "#%02X%02X%02X and #%02X%02X%02X", facts.light[0], facts.light[1],
                  facts.light[2], facts.dark[0], facts.dark[1], facts.dark[2]);
    reportError(displayName(name, false), "warning: page " + std::to_string(index + 1) + "'s colours " + colours +
                                              " become white and black (a Group 4 TIFF page is black and white)");
}

std::optional<DocumentFormat> formatNamed(const std::string& name) {
    const std::string lower = lowered(name);
    if (lower == "pdf") return DocumentFormat::Pdf;
    if (lower == "tiff" || lower == "tif") return DocumentFormat::Tiff;
    return std::nullopt;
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
    if (std::count(pages.begin(), pages.end(), "-") > 1)
        return usageFailure("decode", "standard input ('-') can be only one page");
    const std::string document = displayName(output, true);
    try {
        for (const std::string& page : pages) checkInputAndOutput(page, output);
        OutputFile file(output, {options.sync, options.format == DocumentFormat::Tiff});
        DocumentPages coded(pages, options.jobs);
        if (coded.failures().empty()) {
            for (size_t i = 0; i < coded.count() && !options.quiet; ++i) notePage(coded.facts(i), options, pages[i], i);
            const auto writer = options.format == DocumentFormat::Pdf ? makePdfWriter(file.path(), options.title)
                                                                      : makeTiffDocumentWriter(file.path(), options.title);
            writer->write(coded);
        } else {
            // A page that is no KEVO file is known before anything is written; the others are
            // decoded all the same, so that every page that fails is named.
            for (size_t i = 0; i < coded.count(); ++i) coded.take(i);
        }
        const auto failed = coded.failures();
        for (const auto& failure : failed)
            reportError(displayName(pages[failure.page], false),
                        failure.error + "; page " + std::to_string(failure.page + 1) + " of " +
                            std::to_string(pages.size()) + ", so " + document + " was not written");
        if (!failed.empty()) return EXIT_FAILED;
        file.commit();
    } catch (const ToolError& error) {
        reportError(document, error.what());
        return EXIT_FAILED;
    } catch (const std::bad_alloc&) {
        reportError(document, "out of memory");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace kevo_tool
