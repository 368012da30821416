// The pages of a document: each decoded through the filter host into Group 4 code, several at a
// time just ahead of the document's writer, which takes them in order; the document is put in
// place only when every page is in.
#include "document_file.h"

#include <cerrno>
#include <cstdio>

#include "document_formats.h"
#include "errors.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

// What a TIFF document cannot keep of a page: colours other than black and white.
void notePage(const PageFacts& facts, const DocumentOptions& options, const DocumentEvents& events, size_t index) {
    if (options.format != DocumentFormat::Tiff || facts.blackOnWhite) return;
    char colours[40];
    std::snprintf(colours, sizeof colours, "#%02X%02X%02X and #%02X%02X%02X", facts.light[0], facts.light[1],
                  facts.light[2], facts.dark[0], facts.dark[1], facts.dark[2]);
    events.warn(index, "page " + std::to_string(index + 1) + "'s colours " + colours +
                           " become white and black (a Group 4 TIFF page is black and white)");
}

// A page without words is named: its text layer and sidecar are empty.
void noteWords(const PageText& text, const DocumentEvents& events, size_t index, size_t count) {
    if (text.words > 0) return;
    events.warn(index, count > 1 ? "tesseract found no words on page " + std::to_string(index + 1)
                                 : std::string("tesseract found no words on the page"));
}

// The sidecar of the recognised pages beside `output`, staged: it is put in place before the document.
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
    auto sidecar = std::make_unique<OutputFile>(name, OutputOptions{options.sync ? Durability::Each : Durability::None, false});
    const std::string text = sidecarText(pages, format, options.title.value_or(displayName(output, true)));
    std::FILE* file = openOutputStream(sidecar->path());
    if (file == nullptr) throw ToolError("cannot create " + displayName(name, true) + ": " + systemError(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int error = errno;
    if (std::fclose(file) != 0 || !written)
        throw ToolError("cannot write " + displayName(name, true) + ": " + systemError(written ? errno : error));
    return sidecar;
}

} // namespace

std::string sidecarOf(const std::string& output, const DocumentOptions& options) {
    if (!options.ocr || options.ocr->text() == TextFormat::None || options.format != DocumentFormat::Pdf) return "";
    return sidecarName(output, options.ocr->text());
}

WrittenPages writeDocumentFile(const std::vector<std::string>& pages, const std::string& output,
                               const DocumentOptions& options, const DocumentEvents& given) {
    DocumentEvents events = given;
    if (options.quiet || !events.warn) events.warn = [](size_t, const std::string&) {};
    const std::string sidecarFile = sidecarOf(output, options);
    for (const std::string& page : pages) {
        checkInputAndOutput(page, output);
        if (!sidecarFile.empty()) checkInputAndOutput(page, sidecarFile);
    }
    if (!sidecarFile.empty()) checkInputAndOutput(output, sidecarFile);
    OutputFile file(output, {options.sync ? Durability::Each : Durability::None, options.format == DocumentFormat::Tiff});
    DocumentPages coded(pages, options.jobs, options.ocr.get(), events.progress);
    WrittenPages written;
    std::unique_ptr<OutputFile> sidecar;
    if (coded.failures().empty()) {
        for (size_t i = 0; i < coded.count(); ++i) notePage(coded.facts(i), options, events, i);
        const bool textLayer = options.ocr != nullptr;
        const auto writer = options.format == DocumentFormat::Pdf ? makePdfWriter(file.path(), options.title, textLayer)
                                                                  : makeTiffDocumentWriter(file.path(), options.title);
        writer->write(coded);
        if (textLayer && coded.failures().empty()) {
            for (size_t i = 0; i < coded.count(); ++i) {
                const auto text = coded.text(i);
                noteWords(*text, events, i, coded.count());
                written.found.push_back({text->words, text->confidence});
            }
            if (!sidecarFile.empty()) sidecar = writeSidecar(coded, output, options);
        }
    } else {
        // A page that is no KEVO file is known before anything is written; the others are
        // decoded all the same, so that every page that fails is named.
        for (size_t i = 0; i < coded.count(); ++i) coded.take(i);
    }
    written.failed = coded.failures();
    if (written.failed.empty()) {
        if (sidecar) sidecar->commit();
        file.commit();
    }
    return written;
}

} // namespace kevo_tool
