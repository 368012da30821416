// PNG: reading bi-level pictures (1-bit, or any image of exactly two colours, or any image with a
// threshold), writing 1-bit greyscale row by row.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap.h"

namespace kevo_tool {

bool looksLikePng(const std::vector<uint8_t>& head);
// Reads a PNG held in memory; throws ToolError. Without a threshold the picture must hold at
// most two colours (the darker becomes black); with one, a pixel whose brightness (0..255,
// composited over white) is below it becomes black.
Bitmap readPng(const std::vector<uint8_t>& file, std::optional<int> threshold);

} // namespace kevo_tool
