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
#include "format_names.h"
#include "options.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

// What a TIFF document cannot keep of a page: colours other than black and white.
void notePage(const PageFacts& facts, const DocumentOptions& options, const std::string& name, size_t index) {
    if (options.format != DocumentFormat::Tiff || facts.blackOnWhite) return;
    char colours[40];
    std::snprintf(colours, sizeof colours, "#%02X%02X%02X and #%02X%02X%02X", facts.light[0], facts.light[1],
                  facts.light[2], facts.dark[0], facts.dark[1], facts.dark[2]);
    reportError(displayName(name, false), "warning: page " + std::to_string(index + 1) + "'s colours " + colours +
                                              " become white and black (a Group 4 TIFF page is black and white)");
}

// The pages made into `output`, written and put in place when none fails; the pages that
// failed otherwise. Throws ToolError for a failure of the document itself.
std::vector<DocumentPages::Failure> writePages(const std::vector<std::string>& pages, const std::string& output,
                                               const DocumentOptions& options) {
    for (const std::string& page : pages) checkInputAndOutput(page, output);
    OutputFile file(output, {options.sync ? Durability::Each : Durability::None, options.format == DocumentFormat::Tiff});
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
    auto failed = coded.failures();
    if (failed.empty()) file.commit();
    return failed;
}

} // namespace

DocumentFormat documentFormatFor(const std::string& output, const std::optional<std::string>& formatName) {
    if (formatName) {
        const auto format = formatNamed(*formatName);
        if (format == FileFormat::Pdf) return DocumentFormat::Pdf;
        if (format == FileFormat::Tiff) return DocumentFormat::Tiff;
        if (format) throw UsageError("a document is pdf or tiff, not '" + *formatName + "'");
        throw UsageError(unknownFormat(*formatName));
    }
    const auto format = formatOfName(output);
    if (format == FileFormat::Pdf) return DocumentFormat::Pdf;
    if (format == FileFormat::Tiff) return DocumentFormat::Tiff;
    throw UsageError("name the document .pdf, .tif or .tiff, or give --format pdf or tiff");
}

void writeOnePageDocument(const std::string& page, const std::string& output, const DocumentOptions& options) {
    const auto failed = writePages({page}, output, options);
    if (!failed.empty()) throw ToolError(failed.front().error);
}

int writeDocument(const std::vector<std::string>& pages, const std::string& output, const DocumentOptions& options) {
    if (std::count(pages.begin(), pages.end(), "-") > 1)
        return usageFailure("decode", "standard input ('-') can be only one page");
    const std::string document = displayName(output, true);
    try {
        const auto failed = writePages(pages, output, options);
        for (const auto& failure : failed)
            reportError(displayName(pages[failure.page], false),
                        failure.error + "; page " + std::to_string(failure.page + 1) + " of " +
                            std::to_string(pages.size()) + ", so " + document + " was not written");
        if (!failed.empty()) return EXIT_FAILED;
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
