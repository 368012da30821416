// A document of many pages as the tool writes it: the engine's writer, its warnings on standard
// error as they come, a progress line while pages are recognised, every failed page named.
#include "document_writer.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "batch.h"
#include "commands.h"
#include "errors.h"
#include "format_names.h"
#include "output_file.h"

namespace kevo_tool {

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

int writeDocument(const std::vector<std::string>& pages, const std::string& output, const DocumentOptions& options) {
    if (std::count(pages.begin(), pages.end(), "-") > 1)
        return usageFailure("decode", "standard input ('-') can be only one page");
    const std::string document = displayName(output, true);
    DocumentEvents events;
    events.warn = [&pages](size_t page, const std::string& words) {
        reportError(displayName(pages[page], false), "warning: " + words);
    };
    // Recognition takes a second or so a page: its progress is shown.
    const auto started = std::chrono::steady_clock::now();
    if (options.ocr && !options.quiet && pages.size() > 1)
        events.progress = [&pages, started](size_t done) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            showPageProgress(done, pages.size(), seconds, "recognised");
        };
    try {
        const auto failed = writeDocumentFile(pages, output, options, events).failed;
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
