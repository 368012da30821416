// Pages into one document file: every input is decoded through the module and becomes one page
// of a PDF or a multi-page TIFF, in the order given, with its own size and resolution; with
// recognition, the PDF's text layer and the sidecar beside it. What a front end says about it
// (warnings, progress) comes back through callbacks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_pages.h"
#include "page_ocr.h"

namespace kevo_tool {

enum class DocumentFormat { Pdf, Tiff };

struct DocumentOptions {
    DocumentFormat format = DocumentFormat::Pdf;
    std::optional<std::string> title;
    unsigned jobs = 1; // pages decoded at a time
    bool sync = true;  // the document reaches the disk before it is renamed into place
    bool quiet = false; // no warnings
    std::shared_ptr<OcrEngines> ocr; // recognise each page's words (PDF only), its sidecar as ocr->text()
};

// What recognition found on a page: its number of words and their mean confidence.
struct PageWordsFound {
    size_t words = 0;
    int confidence = 0;
};

struct WrittenPages {
    std::vector<DocumentPages::Failure> failed; // nothing was written when any page failed
    std::vector<PageWordsFound> found;           // with recognition, of every page
};

struct DocumentEvents {
    // A warning about page `page` (from 0), in the words the tool prints after "warning: "
    // (unless the options are quiet).
    std::function<void(size_t page, const std::string& words)> warn;
    // Pages recognised so far, when given (recognition of more than one page).
    std::function<void(size_t done)> progress;
};

// The sidecar a document `output` has with these options, or an empty name.
std::string sidecarOf(const std::string& output, const DocumentOptions& options);

// Writes `pages` (KEVO files, "-" for standard input) as one document to `output` ("-" for
// standard output); its sidecar, when asked for, is put in place first, so that a document in
// place has its sidecar. A page that cannot be decoded leaves both as they were, and is among
// the failures. Throws ToolError for a failure of the document itself (or of its sidecar).
WrittenPages writeDocumentFile(const std::vector<std::string>& pages, const std::string& output,
                               const DocumentOptions& options, const DocumentEvents& events);

} // namespace kevo_tool
