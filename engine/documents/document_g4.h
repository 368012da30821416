// One page of a document as CCITT Group 4 code, made by libtiff's encoder from the decoded rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "row_sink.h"

namespace kevo_tool {

// The code has 0 for white and 1 for black, the first pixel of a byte in its top bit, and ends
// with the end-of-block code; the resolution is 0 when the page has none.
struct G4Page {
    ImageShape shape;
    std::vector<uint8_t> code;
};

// A writer that codes the rows it is handed into `page`, which it fills at finish().
std::unique_ptr<RowSink> makeG4Sink(G4Page& page);

} // namespace kevo_tool
