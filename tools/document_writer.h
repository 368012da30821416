// kevo decode -o DOCUMENT (and "INPUT OUTPUT.pdf"): the engine's document of many pages, with the
// tool's words for its warnings, progress and failures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "document_file.h"

namespace kevo_tool {

// The document format for `output`: `formatName` (pdf, tiff: as --format takes them) when given,
// else the name's extension (.pdf, .tif, .tiff). Throws UsageError when neither names one.
DocumentFormat documentFormatFor(const std::string& output, const std::optional<std::string>& formatName);

// Writes `pages` (KEVO files, "-" for standard input) as one document to `output` ("-" for
// standard output). A page that cannot be decoded fails the whole document: nothing is written
// and a message names every such page. Reports its errors; returns the exit status.
int writeDocument(const std::vector<std::string>& pages, const std::string& output, const DocumentOptions& options);

} // namespace kevo_tool
