// The pages of a document: each decoded through the filter host into Group 4 code, several at a
// time, then handed in order to the document's writer; the document is put in place only when
// every page is in.
#include "document_writer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>
#include <thread>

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

struct CodedPage {
    G4Page page;
    std::string error; // why the page could not be decoded; empty when it was
};

// Every page decoded on up to `threads` threads, each page a self-contained job.
std::vector<CodedPage> codePages(const std::vector<std::string>& names, unsigned threads) {
    std::vector<CodedPage> pages(names.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < names.size(); i = next++) {
            try {
                pages[i].page = codePage(names[i]);
            } catch (const ToolError& error) {
                pages[i].error = error.what();
            } catch (const std::bad_alloc&) {
                pages[i].error = "out of memory";
            }
        }
    };
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(names.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // the threads already started, and this one, do all the pages
        }
    }
    worker();
    for (auto& thread : pool) thread.join();
    return pages;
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
        const std::vector<CodedPage> coded = codePages(pages, options.jobs);
        bool allCoded = true;
        for (size_t i = 0; i < coded.size(); ++i) {
            if (coded[i].error.empty()) continue;
            allCoded = false;
            reportError(displayName(pages[i], false), coded[i].error + "; page " + std::to_string(i + 1) + " of " +
                                                          std::to_string(pages.size()) + ", so " + document +
                                                          " was not written");
        }
        if (!allCoded) return EXIT_FAILED;
        const auto writer = options.format == DocumentFormat::Pdf
                                ? makePdfWriter(file.path(), options.title)
                                : makeTiffDocumentWriter(file.path(), pages.size(), options.title);
        for (const CodedPage& page : coded) writer->addPage(page.page);
        writer->finish();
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
