// libtiff's CCITT Group 4 coder as the oracle of the transcoder's tests: the strip its encoder
// writes for packed rows (TIFFWriteEncodedStrip of one strip, 0 = white), and the rows its
// decoder reads from such a strip. Both through TIFFs held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace testing_support {

// The strip of `height` rows of `width` pixels, (width + 7) / 8 bytes a row.
std::vector<uint8_t> libtiffG4(const std::vector<uint8_t>& rows, int32_t width, int32_t height);

// The packed rows libtiff decodes from `code`, or nothing when it reports an error.
std::optional<std::vector<uint8_t>> libtiffRowsOfG4(const std::vector<uint8_t>& code, int32_t width, int32_t height);

} // namespace testing_support
