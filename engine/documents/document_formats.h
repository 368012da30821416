// The writers of multi-page documents: each takes the pages' Group 4 code in order, as the
// pages are decoded, and writes the document to one file as it goes.
#pragma once

#include <cstddef>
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

} // namespace kevo_tool
