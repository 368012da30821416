// Many pages into one document: every input is decoded through the module and becomes one page
// of a PDF or a multi-page TIFF, in the order given, with its own size and resolution.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The document format for `output`: `formatName` (pdf, tiff: as --format takes them) when given,
// else the name's extension (.pdf, .tif, .tiff). Throws UsageError when neither names one.
DocumentFormat documentFormatFor(const std::string& output, const std::optional<std::string>& formatName);

// Writes `pages` (KEVO files, "-" for standard input) as one document to `output` ("-" for
// standard output). A page that cannot be decoded fails the whole document: nothing is written
// and a message names every such page. Reports its errors; returns the exit status.
int writeDocument(const std::vector<std::string>& pages, const std::string& output, const DocumentOptions& options);

// One KEVO file as a document of one page (a job of a batch): throws ToolError, and then nothing
// is written. What recognition found, when it ran.
std::optional<PageWordsFound> writeOnePageDocument(const std::string& page, const std::string& output, const DocumentOptions& options);

} // namespace kevo_tool
