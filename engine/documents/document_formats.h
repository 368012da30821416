// The writers of multi-page documents: each takes the pages' Group 4 code in order, as the
// pages are decoded, and writes the document to one file as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "document_pages.h"

namespace kevo_tool {

class DocumentWriter {
public:
    virtual ~DocumentWriter() = default;
    // Writes every page of `pages`; a page that could not be decoded is left out (the document
    // is then not put in place). Throws ToolError.
    virtual void write(DocumentPages& pages) = 0;
};

// A PDF of one image per page, the code kept as it is, shown upright in the page's own colours;
// its title in the document information. With `textLayer`, each page's recognised words go under
// its image as invisible text.
std::unique_ptr<DocumentWriter> makePdfWriter(const std::string& path, const std::optional<std::string>& title,
                                              bool textLayer = false);

// A TIFF of one Group 4 page per directory; the title as each page's document name.
std::unique_ptr<DocumentWriter> makeTiffDocumentWriter(const std::string& path, const std::optional<std::string>& title);

// What an existing PDF of one page holds, as makePdfWriter writes one: its image's pixels and
// whether it has a text layer. Throws ToolError, in words that follow "the existing output
// cannot be read (", for a file that is no whole PDF (one that would need repair) of one page
// with one image.
struct PdfPageFound {
    int32_t width = 0, height = 0;
    bool textLayer = false;
};
PdfPageFound readOnePagePdf(const std::string& path);

} // namespace kevo_tool
