// TIFF: reading any 1-bit page libtiff decodes (grey ones through a threshold), writing CCITT Group 4 row by row.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap.h"

namespace kevo_tool {

bool looksLikeTiff(const std::vector<uint8_t>& head);
// Reads page `page` (1 for the first) of a TIFF file held in memory; throws ToolError. An 8- or
// 16-bit greyscale page needs a threshold: a pixel whose brightness (0..255) is below it is black.
// The image's sourcePages is the number of pages of the file.
Bitmap readTiff(const std::vector<uint8_t>& file, int page, std::optional<int> threshold);

// The number of pages (directories) of a TIFF file held in memory; 1 when it is unreadable.
int countTiffPages(const std::vector<uint8_t>& file);

} // namespace kevo_tool
