// PNG: reading bi-level pictures (1-bit, or any image of exactly two colours, or any image with a
// threshold), writing 1-bit greyscale row by row, and writing 8-bit grey pictures (thumbnails).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "image_source.h"
#include "thumbnail_scaler.h"

namespace kevo_tool {

bool looksLikePng(const std::vector<uint8_t>& head);
// Reads a PNG; throws ToolError. Without a threshold the picture must hold at most two colours
// (the darker becomes black); with one, a pixel whose brightness (0..255, composited over white)
// is below it becomes black. Bytes after its end chunk set the image's trailingData.
Bitmap readPng(const ImageSource& file, std::optional<int> threshold);

// Writes an 8-bit grey PNG of the picture to path; throws ToolError.
void writeGreyPng(const GreyImage& image, const std::string& path);

} // namespace kevo_tool
