// Portable bitmaps: raw (P4) and plain (P1) PBM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"

namespace kevo_tool {

bool looksLikePnm(const std::vector<uint8_t>& head);
// Reads the first image of a PBM file held in memory; throws ToolError.
Bitmap readPbm(const std::vector<uint8_t>& file);

} // namespace kevo_tool
