// The writers of multi-page documents: each takes the pages' Group 4 code in order and writes
// the document to one file when it is finished.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "document_g4.h"

namespace kevo_tool {

class DocumentWriter {
public:
    virtual ~DocumentWriter() = default;
    // Each throws ToolError.
    virtual void addPage(const G4Page& page) = 0;
    virtual void finish() = 0;
};

// A PDF of one image per page, the code kept as it is; its title in the document information.
std::unique_ptr<DocumentWriter> makePdfWriter(const std::string& path, const std::optional<std::string>& title);

// A TIFF of one Group 4 page per directory, `pageCount` of them; the title as each page's
// document name.
std::unique_ptr<DocumentWriter> makeTiffDocumentWriter(const std::string& path, size_t pageCount,
                                                       const std::optional<std::string>& title);

} // namespace kevo_tool
