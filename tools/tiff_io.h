// TIFF: reading any 1-bit page libtiff decodes, writing CCITT Group 4 row by row.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap.h"

namespace kevo_tool {

bool looksLikeTiff(const std::vector<uint8_t>& head);
// Reads page `page` (1 for the first) of a TIFF file held in memory; throws ToolError.
Bitmap readTiff(const std::vector<uint8_t>& file, int page);

} // namespace kevo_tool
