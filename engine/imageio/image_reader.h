// Any input image the tool takes, recognised from its content: netpbm (PBM, PGM, PAM), TIFF, PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap.h"
#include "image_source.h"

namespace kevo_tool {

struct ReadSettings {
    int page = 1;                 // of a multi-page TIFF, 1 for the first
    std::optional<int> threshold; // makes grey and colour pictures bi-level
};

// Reads the image from its source (TIFF and PNG only as far as the reader asks, a netpbm image
// whole); throws ToolError. Data past a TIFF or PNG image sets the image's trailingData.
Bitmap readImage(const ImageSource& source, const ReadSettings& settings);
// The same of bytes in memory.
Bitmap readImage(const std::vector<uint8_t>& bytes, const ReadSettings& settings);

// The number of pages of the image: a TIFF's, 1 for every other image.
int countPages(const ImageSource& source);
int countPages(const std::vector<uint8_t>& bytes);

} // namespace kevo_tool
