// The choice of reader by the first bytes of the file.
#include "image_reader.h"

#include "pbm_io.h"
#include "png_io.h"
#include "tiff_io.h"

namespace kevo_tool {

Bitmap readImage(const ImageSource& source, const ReadSettings& settings) {
    const std::vector<uint8_t>& head = source.head();
    if (head.empty()) throw ToolError("empty file, not an image");
    if (looksLikeTiff(head)) return readTiff(source, settings.page, settings.threshold);
    if (settings.page != 1) throw ToolError("has a single page; --page is for multi-page TIFF");
    if (looksLikePnm(head)) return readPnm(source.whole(), settings.threshold);
    if (looksLikePng(head)) return readPng(source, settings.threshold);
    throw ToolError("not a PBM, TIFF or PNG image");
}

Bitmap readImage(const std::vector<uint8_t>& bytes, const ReadSettings& settings) {
    return readImage(ImageSource(bytes), settings);
}

int countPages(const ImageSource& source) { return looksLikeTiff(source.head()) ? countTiffPages(source) : 1; }

int countPages(const std::vector<uint8_t>& bytes) { return countPages(ImageSource(bytes)); }

} // namespace kevo_tool
