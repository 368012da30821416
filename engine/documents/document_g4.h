// One page of a document as CCITT Group 4 code, written by the module straight from the modes
// the page is coded with (fltLoadG4): no pixels between, and the code libtiff's encoder would
// write for the decoded rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "row_sink.h"

namespace kevo_tool {

// The code has 0 for the page's colour 0 and 1 for its colour 1 (whichever of them is the
// darker), the first pixel of a byte in its top bit, and ends with the end-of-block code; the
// resolution is 0 when the page has none.
struct G4Page {
    ImageShape shape;
    std::vector<uint8_t> code;
};

// The code of the KEVO file at `path`; throws ToolError (a page that cannot be decoded, with the
// row where it stopped).
G4Page codePage(const std::string& path);

} // namespace kevo_tool
