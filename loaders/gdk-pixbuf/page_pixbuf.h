// A KEVO page as a GdkPixbuf, on the C API: the header's checks before anything is allocated,
// the decode, and the rows painted upright in the page's two colours.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <kevo/kevo.h>

#include <cstddef>
#include <cstdint>

namespace kevo_pixbuf {

// The largest page this loader decodes: 2^28 pixels (16384 x 16384, an A0 sheet at 300 dpi
// with room to spare), whose RGB pixbuf takes 768 MiB. gdk-pixbuf itself sets no bound, and the
// format allows 29999 x 65535 (5.5 GiB as RGB), which a file of a few bytes can claim.
inline constexpr uint64_t MAX_PIXELS = uint64_t{1} << 28;

// What the header says, once enough bytes are in.
enum class Header { NeedMore, Known, Failed };

// Looks at the first `size` bytes. Known: *info is the page's. Failed: *error says why (not a
// KEVO file, a header this decoder cannot read).
Header readHeader(const uint8_t* data, size_t size, KevoInfo* info, GError** error);

// Whether the page may be decoded here: it has pixels, and no more than MAX_PIXELS.
bool acceptSize(const KevoInfo& info, GError** error);

// The decoded page. `pixbuf` is null after a failure that leaves no exact row; after a
// truncation it holds the exact rows (`rows` of them, counted from the page's top as stored),
// the others in colour 0, and *error says that the file is cut short.
struct DecodedPage {
    GdkPixbuf* pixbuf = nullptr;
    int32_t rows = 0;
    KevoInfo info{};
};

// Decodes the whole file held in `data` (readHeader Known and acceptSize true before).
DecodedPage decodePage(const uint8_t* data, size_t size, GError** error);

} // namespace kevo_pixbuf
