// Netpbm images: PBM (P4, P1), PGM (P5, P2) and PAM (P7).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"

namespace kevo_tool {

bool looksLikePnm(const std::vector<uint8_t>& head);
// Reads the first image of a netpbm file held in memory; throws ToolError. PBM and a PAM of
// tuple type BLACKANDWHITE are bi-level; a PGM or a GRAYSCALE PAM needs a threshold (a pixel
// whose brightness, 0..255, is below it becomes black).
Bitmap readPnm(const std::vector<uint8_t>& file, std::optional<int> threshold);

} // namespace kevo_tool
