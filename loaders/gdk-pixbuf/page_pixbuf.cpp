#include "page_pixbuf.h"

#include <cstring>

namespace kevo_pixbuf {

namespace {

// The C API's words for a status.
void setError(GError** error, GdkPixbufError code, int status) {
    g_set_error(error, GDK_PIXBUF_ERROR, code, "KEVO image: %s", kevoStatusText(status));
}

// The decode's rows, packed, kept as they come; only the rows decoded are ever touched.
struct PackedRows {
    const uint8_t* data;
    size_t size;
    uint8_t* rows;
    size_t rowBytes;
    int32_t decoded;
};

int keepRow(void* user, int32_t row, const uint8_t* packed, size_t rowBytes) {
    auto* page = static_cast<PackedRows*>(user);
    std::memcpy(page->rows + static_cast<size_t>(row) * page->rowBytes, packed, rowBytes);
    return KEVO_CONTINUE;
}

int decodeRows(void* user) {
    auto* page = static_cast<PackedRows*>(user);
    return kevoDecodeRows(page->data, page->size, keepRow, page, nullptr, &page->decoded);
}

// Paints packed row `source` (null: colour 0 throughout) into the pixbuf row at `pixels`.
void paintRow(const uint8_t* source, int32_t width, const uint8_t (&palette)[2][3], guchar* pixels) {
    for (int32_t x = 0; x < width; ++x) {
        const int bit = source ? (source[x >> 3] >> (7 - (x & 7))) & 1 : 0;
        std::memcpy(pixels + 3 * static_cast<size_t>(x), palette[bit], 3);
    }
}

void setResolution(GdkPixbuf* pixbuf, const char* key, int32_t dpi) {
    if (dpi <= 0) return; // the file says none
    char text[16];
    g_snprintf(text, sizeof text, "%d", static_cast<int>(dpi));
    gdk_pixbuf_set_option(pixbuf, key, text);
}

} // namespace

Header readHeader(const uint8_t* data, size_t size, KevoInfo* info, GError** error) {
    if (size < KEVO_MAGIC_SIZE) {
        // The magic's first letters so far: wait for the rest.
        if (size == 0 || std::memcmp(data, KEVO_MAGIC, size) == 0) return Header::NeedMore;
        setError(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, KEVO_ERROR_NOT_KEVO);
        return Header::Failed;
    }
    *info = KevoInfo{};
    const int status = kevoProbe(data, size, info);
    if (status == KEVO_OK) return Header::Known;
    if (status == KEVO_ERROR_FILE_READ) return Header::NeedMore;
    setError(error, status == KEVO_ERROR_NOT_KEVO ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             status);
    return Header::Failed;
}

bool acceptSize(const KevoInfo& info, GError** error) {
    if (info.width <= 0 || info.height <= 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "KEVO image: the page has no pixels (%d x %d)", static_cast<int>(info.width),
                    static_cast<int>(info.height));
        return false;
    }
    if (static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) > MAX_PIXELS) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "KEVO image: %d x %d pixels is larger than this loader opens (%llu pixels)",
                    static_cast<int>(info.width), static_cast<int>(info.height),
                    static_cast<unsigned long long>(MAX_PIXELS));
        return false;
    }
    return true;
}

DecodedPage decodePage(const uint8_t* data, size_t size, GError** error) {
    DecodedPage result;
    PackedRows page{data, size, nullptr, 0, 0};
    KevoInfo header{};
    if (readHeader(data, size, &header, error) != Header::Known || !acceptSize(header, error)) return result;
    page.rowBytes = (static_cast<size_t>(header.width) + 7) / 8;
    // Reserved, not touched: only the rows decoded are written.
    page.rows = static_cast<uint8_t*>(g_try_malloc(page.rowBytes * static_cast<size_t>(header.height)));
    if (!page.rows) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, KEVO_ERROR_NO_MEMORY);
        return result;
    }
    KevoOptions options{};
    options.maxPixels = MAX_PIXELS;
    const int status = kevoWithOptions(&options, decodeRows, &page);
    // Only a page cut short shows what came before the cut: those rows are exact (kevoRowsExact).
    // Damaged rows are never shown, since the damage may lie rows above where it was found.
    const bool truncated = status == KEVO_ERROR_FILE_READ && kevoRowsExact(status) && page.decoded > 0;
    if (status != KEVO_OK && !truncated) {
        setError(error, status == KEVO_ERROR_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                       : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                 status);
        g_free(page.rows);
        return result;
    }
    const int32_t width = header.width, height = header.height;
    const int32_t rows = status == KEVO_OK ? height : page.decoded;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, KEVO_ERROR_NO_MEMORY);
        g_free(page.rows);
        return result;
    }
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const bool bottomUp = header.orientation == 2;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t stored = bottomUp ? height - 1 - y : y;
        paintRow(stored < rows ? page.rows + static_cast<size_t>(stored) * page.rowBytes : nullptr, width,
                 header.palette, pixels + static_cast<size_t>(y) * stride);
    }
    g_free(page.rows);
    setResolution(pixbuf, "x-dpi", header.xResolution);
    setResolution(pixbuf, "y-dpi", header.yResolution);
    if (status != KEVO_OK) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "KEVO image: the file is truncated; only %d of %d rows could be read", static_cast<int>(rows),
                    static_cast<int>(height));
    }
    result.pixbuf = pixbuf;
    result.rows = rows;
    result.info = header;
    return result;
}

} // namespace kevo_pixbuf
