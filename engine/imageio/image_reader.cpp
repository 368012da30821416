// The choice of reader by the first bytes of the file.
#include "image_reader.h"

#include "pbm_io.h"
#include "png_io.h"
#include "tiff_io.h"

namespace kevo_tool {

Bitmap readImage(const std::vector<uint8_t>& bytes, const ReadSettings& settings) {
    if (bytes.empty()) throw ToolError("empty file, not an image");
    if (looksLikeTiff(bytes)) return readTiff(bytes, settings.page, settings.threshold);
    if (settings.page != 1) throw ToolError("has a single page; --page is for multi-page TIFF");
    if (looksLikePnm(bytes)) return readPnm(bytes, settings.threshold);
    if (looksLikePng(bytes)) return readPng(bytes, settings.threshold);
    throw ToolError("not a PBM, TIFF or PNG image");
}

int countPages(const std::vector<uint8_t>& bytes) { return looksLikeTiff(bytes) ? countTiffPages(bytes) : 1; }

} // namespace kevo_tool
