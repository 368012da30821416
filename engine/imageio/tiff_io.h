// TIFF: reading any 1-bit page libtiff decodes (grey ones through a threshold), writing CCITT Group 4 row by row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "bitmap.h"
#include "image_source.h"
#include "row_sink.h"

namespace kevo_tool {

bool looksLikeTiff(const std::vector<uint8_t>& head);
// Reads page `page` (1 for the first) of a TIFF file; throws ToolError. An 8- or 16-bit
// greyscale page needs a threshold: a pixel whose brightness (0..255) is below it is black.
// The image's sourcePages is the number of pages of the file; its trailingData whether the file
// goes on past everything its directories point to.
Bitmap readTiff(const ImageSource& file, int page, std::optional<int> threshold);

// Page `page` of a TIFF, when it is plain CCITT Group 4 (one strip of the whole page,
// min-is-white, fill order 1, no uncompressed mode): its code as it is, and the image as
// readTiff describes it but without pixels (bits empty). Nothing for any other page; throws
// ToolError as readTiff does for a file or page it cannot open.
struct TiffG4Page {
    Bitmap image;
    std::vector<uint8_t> code;
};
std::optional<TiffG4Page> readTiffG4(const ImageSource& file, int page);

// The number of pages (directories) of a TIFF file; 1 when it is unreadable.
int countTiffPages(const ImageSource& file);

// Where the TIFF's content ends: the furthest byte that its directories (every page's, and the
// sub-directories they name) and the data they point to reach; 0 when the structure cannot be
// followed.
uint64_t tiffExtent(const ImageSource& file);

// The Group 4 writer of makeTiffSink(path), writing into the TIFF that `open` creates for it
// (null when it cannot); the writer closes it at finish() or when it is destroyed.
using TiffOpener = std::function<TIFF*()>;
std::unique_ptr<RowSink> makeTiffSink(TiffOpener open);

// The fields of a CCITT Group 4 page of `shape` in one strip, min-is-white (0 white) or, with
// `zeroIsBlack`, min-is-black; the resolution fields only when the resolution is known.
void setG4PageFields(TIFF* tiff, const ImageShape& shape, bool zeroIsBlack = false);

// A one-page Group 4 TIFF at `path` of the code of a page of `shape`, written as it is (one
// strip); throws ToolError.
void writeG4Tiff(const std::string& path, const ImageShape& shape, const std::vector<uint8_t>& code, bool zeroIsBlack);

// A new TIFF at `path` (an OutputFile's path(), opened as openOutput does), or null with the
// reason kept for tiffReason.
TIFF* createTiff(const std::string& path);

// libtiff's messages: handlers (installed once) keep the last error of each thread; tiffReason
// takes it, or `fallback` when there is none.
void installTiffHandlers();
void clearTiffError();
std::string tiffReason(const char* fallback);

} // namespace kevo_tool
