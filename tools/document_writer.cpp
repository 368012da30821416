// The pages of a document: each decoded through the filter host into Group 4 code, several at a
// time just ahead of the document's writer, which takes them in order; the document is put in
// place only when every page is in.
#include "document_writer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <cerrno>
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

struct WrittenPages {
    std::vector<DocumentPages::Failure> failed;
    std::vector<PageWordsFound> found; // with recognition, of every page
};

// A page without words is named: its text layer and sidecar are empty.
void noteWords(const PageText& text, const DocumentOptions& options, const std::string& name, size_t index,
               size_t count) {
    if (options.quiet || text.words > 0) return;
    reportError(displayName(name, false),
                count > 1 ? "warning: tesseract found no words on page " + std::to_string(index + 1)
                          : std::string("warning: tesseract found no words on the page"));
}

// The sidecar of the recognised pages beside `output`, staged: it is put in place after the document.
std::unique_ptr<OutputFile> writeSidecar(DocumentPages& coded, const std::string& output, const DocumentOptions& options) {
    std::vector<std::shared_ptr<const PageText>> texts;
    std::vector<const PageText*> pages;
    for (size_t i = 0; i < coded.count(); ++i) {
        texts.push_back(coded.text(i));
        if (!texts.back()) return nullptr;
        pages.push_back(texts.back().get());
    }
    const TextFormat format = options.ocr->text();
    const std::string name = sidecarName(output, format);
    checkInputAndOutput(output, name);
    auto sidecar = std::make_unique<OutputFile>(name, OutputOptions{options.sync ? Durability::Each : Durability::None, false});
    const std::string text = sidecarText(pages, format, options.title.value_or(displayName(output, true)));
    std::FILE* file = std::fopen(sidecar->path().c_str(), "wb");
    if (file == nullptr) throw ToolError("cannot create " + displayName(name, true) + ": " + systemError(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int error = errno;
    if (std::fclose(file) != 0 || !written)
        throw ToolError("cannot write " + displayName(name, true) + ": " + systemError(written ? errno : error));
    return sidecar;
}

// The pages made into `output`, written and put in place when none fails; the pages that
// failed otherwise. Throws ToolError for a failure of the document itself.
WrittenPages writePages(const std::vector<std::string>& pages, const std::string& output,
                        const DocumentOptions& options) {
    for (const std::string& page : pages) checkInputAndOutput(page, output);
    OutputFile file(output, {options.sync ? Durability::Each : Durability::None, options.format == DocumentFormat::Tiff});
    // Recognition takes a second or so a page: its progress is shown.
    std::function<void(size_t)> progress;
    const auto started = std::chrono::steady_clock::now();
    if (options.ocr && !options.quiet && pages.size() > 1)
        progress = [&pages, started](size_t done) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            showPageProgress(done, pages.size(), seconds, "recognised");
        };
    DocumentPages coded(pages, options.jobs, options.ocr.get(), progress);
    WrittenPages written;
    std::unique_ptr<OutputFile> sidecar;
    if (coded.failures().empty()) {
        for (size_t i = 0; i < coded.count() && !options.quiet; ++i) notePage(coded.facts(i), options, pages[i], i);
        const bool textLayer = options.ocr != nullptr;
        const auto writer = options.format == DocumentFormat::Pdf ? makePdfWriter(file.path(), options.title, textLayer)
                                                                  : makeTiffDocumentWriter(file.path(), options.title);
        writer->write(coded);
        if (textLayer && coded.failures().empty()) {
            for (size_t i = 0; i < coded.count(); ++i) {
                const auto text = coded.text(i);
                noteWords(*text, options, pages[i], i, coded.count());
                written.found.push_back({text->words, text->confidence});
            }
            if (options.ocr->text() != TextFormat::None) sidecar = writeSidecar(coded, output, options);
        }
    } else {
        // A page that is no KEVO file is known before anything is written; the others are
        // decoded all the same, so that every page that fails is named.
        for (size_t i = 0; i < coded.count(); ++i) coded.take(i);
    }
    written.failed = coded.failures();
    if (written.failed.empty()) {
        file.commit();
        if (sidecar) sidecar->commit();
    }
    return written;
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

std::optional<PageWordsFound> writeOnePageDocument(const std::string& page, const std::string& output,
                                                   const DocumentOptions& options) {
    const auto written = writePages({page}, output, options);
    if (!written.failed.empty()) throw ToolError(written.failed.front().error);
    if (written.found.empty()) return std::nullopt;
    return written.found.front();
}

int writeDocument(const std::vector<std::string>& pages, const std::string& output, const DocumentOptions& options) {
    if (std::count(pages.begin(), pages.end(), "-") > 1)
        return usageFailure("decode", "standard input ('-') can be only one page");
    const std::string document = displayName(output, true);
    try {
        const auto failed = writePages(pages, output, options).failed;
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
