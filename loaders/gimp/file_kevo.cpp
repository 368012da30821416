// file-kevo: GIMP 2.10 loads KEVO pages, by their "QBVX" start, their MIME type or their
// .kevo name, as an indexed image of the page's two colours at its resolution.
//
// The file is mapped, not read; rows are decoded one at a time into a band of tile rows that
// goes to the layer only when it holds a pixel of colour 1 (a new layer is colour 0 already),
// so a large blank page costs nothing. A page stored bottom-up comes upright. A page cut short
// keeps its exact rows, colour 0 below, with a warning; damaged data is an error.

// GIMP's, GEGL's and GLib's macros expand to C casts in the code that uses them.
#pragma GCC diagnostic ignored "-Wold-style-cast"

#include <kevo/kevo.h>
#include <libgimp/gimp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr const char* LOAD_PROCEDURE = "file-kevo-load";

void query() {
    static const GimpParamDef arguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, const_cast<gchar*>("filename"), const_cast<gchar*>("The name of the file to load")},
        {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
    };
    static const GimpParamDef results[] = {
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Output image")},
    };
    gimp_install_procedure(LOAD_PROCEDURE, "Loads KEVO bi-level pages",
                           "Loads a KEVO page as an indexed image of its two colours, at its resolution.",
                           "kevo developers", "kevo developers", "2027", "KEVO bi-level page", nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(arguments), G_N_ELEMENTS(results), arguments, results);
    gimp_register_file_handler_mime(LOAD_PROCEDURE, "image/x-kevo");
    gimp_register_magic_load_handler(LOAD_PROCEDURE, "kevo", "", "0,string,QBVX");
}

struct Band {
    GeglBuffer* buffer;
    const Babl* format;
    int32_t width;
    int32_t height;
    bool bottomUp;
    int32_t capacity; // rows of a band: GIMP's tile height
    std::vector<guchar> pixels; // capacity rows of one index a pixel
    int32_t first = 0;          // the stored row at the band's top
    int32_t count = 0;
    bool ink = false;           // a pixel of colour 1 in the band
};

void flush(Band& band) {
    if (band.count == 0) return;
    if (band.ink) {
        const size_t width = static_cast<size_t>(band.width);
        int32_t top = band.first;
        if (band.bottomUp) {
            // The band's rows upright: stored row r is row height - 1 - r.
            for (int32_t i = 0, j = band.count - 1; i < j; ++i, --j)
                std::swap_ranges(band.pixels.begin() + static_cast<ptrdiff_t>(i * width),
                                 band.pixels.begin() + static_cast<ptrdiff_t>((i + 1) * width),
                                 band.pixels.begin() + static_cast<ptrdiff_t>(j * width));
            top = band.height - band.first - band.count;
        }
        gegl_buffer_set(band.buffer, GEGL_RECTANGLE(0, top, band.width, band.count), 0, band.format,
                        band.pixels.data(), GEGL_AUTO_ROWSTRIDE);
        gimp_progress_update(static_cast<gdouble>(band.first + band.count) / band.height);
    }
    band.first += band.count;
    band.count = 0;
    band.ink = false;
}

// A packed byte's eight pixels as palette indexes.
constexpr std::array<std::array<guchar, 8>, 256> INDEXES = [] {
    std::array<std::array<guchar, 8>, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int bit = 0; bit < 8; ++bit) table[byte][bit] = static_cast<guchar>((byte >> (7 - bit)) & 1);
    return table;
}();

int takeRow(void* user, int32_t, const uint8_t* packed, size_t rowBytes) {
    auto& band = *static_cast<Band*>(user);
    guchar* out = band.pixels.data() + static_cast<size_t>(band.count) * static_cast<size_t>(band.width);
    bool ink = false;
    for (size_t i = 0; i < rowBytes; ++i) ink = ink || packed[i] != 0;
    if (ink) {
        const size_t width = static_cast<size_t>(band.width);
        for (size_t i = 0; i < width / 8; ++i) std::memcpy(out + 8 * i, INDEXES[packed[i]].data(), 8);
        if (width % 8 != 0) std::memcpy(out + width / 8 * 8, INDEXES[packed[width / 8]].data(), width % 8);
    } else {
        std::memset(out, 0, static_cast<size_t>(band.width));
    }
    band.ink = band.ink || ink;
    if (++band.count == band.capacity) flush(band);
    return KEVO_CONTINUE;
}

gint32 loadImage(const gchar* filename, GError** error) {
    GMappedFile* mapped = g_mapped_file_new(filename, FALSE, error);
    if (mapped == nullptr) return -1;
    const auto* data = reinterpret_cast<const uint8_t*>(g_mapped_file_get_contents(mapped));
    const size_t size = g_mapped_file_get_length(mapped);
    const gchar* name = gimp_filename_to_utf8(filename);
    KevoInfo info{};
    int status = kevoProbe(data, size, &info);
    if (status == KEVO_OK && (info.width > GIMP_MAX_IMAGE_SIZE || info.height > GIMP_MAX_IMAGE_SIZE))
        status = KEVO_ERROR_BAD_DIMENSIONS;
    if (status == KEVO_OK && (info.width < 1 || info.height < 1)) status = KEVO_ERROR_BAD_DIMENSIONS;
    if (status != KEVO_OK) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not load '%s': %s", name,
                    kevoStatusText(status));
        g_mapped_file_unref(mapped);
        return -1;
    }
    gimp_progress_init_printf("Opening '%s'", name);
    const gint32 image = gimp_image_new(info.width, info.height, GIMP_INDEXED);
    gimp_image_set_filename(image, filename);
    guchar colormap[6];
    std::memcpy(colormap, info.palette, sizeof colormap);
    gimp_image_set_colormap(image, colormap, 2);
    if (info.xResolution > 0 && info.yResolution > 0)
        gimp_image_set_resolution(image, info.xResolution, info.yResolution);
    const gint32 layer = gimp_layer_new(image, "Background", info.width, info.height, GIMP_INDEXED_IMAGE, 100,
                                        gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);

    Band band{gimp_drawable_get_buffer(layer), gimp_drawable_get_format(layer), info.width, info.height,
              info.orientation != 0, std::min<int32_t>(static_cast<int32_t>(gimp_tile_height()), info.height), {}};
    band.pixels.resize(static_cast<size_t>(band.capacity) * static_cast<size_t>(info.width));
    int32_t rows = 0;
    status = kevoDecodeRows(data, size, takeRow, &band, nullptr, &rows);
    if (status == KEVO_OK || status == KEVO_ERROR_FILE_READ) flush(band);
    g_object_unref(band.buffer);
    g_mapped_file_unref(mapped);
    gimp_progress_update(1.0);
    if (status == KEVO_ERROR_FILE_READ) {
        // The rows before the end are exact: the page is kept, and the user told.
        g_message("'%s' is cut short: %s. Only its first %d of %d rows were read; the rest is blank.", name,
                  kevoStatusText(status), static_cast<int>(rows), static_cast<int>(info.height));
    } else if (status != KEVO_OK) {
        gimp_image_delete(image);
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not load '%s': %s (at row %d of %d)", name,
                    kevoStatusText(status), static_cast<int>(rows) + 1, static_cast<int>(info.height));
        return -1;
    }
    return image;
}

void run(const gchar* procedure, gint, const GimpParam* parameters, gint* resultCount, GimpParam** results) {
    static GimpParam values[2];
    *resultCount = 1;
    *results = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    if (std::strcmp(procedure, LOAD_PROCEDURE) != 0) return;
    gegl_init(nullptr, nullptr);
    GError* error = nullptr;
    const gint32 image = loadImage(parameters[1].data.d_string, &error);
    if (image != -1) {
        *resultCount = 2;
        values[0].data.d_status = GIMP_PDB_SUCCESS;
        values[1].type = GIMP_PDB_IMAGE;
        values[1].data.d_image = image;
        return;
    }
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    if (error != nullptr) {
        *resultCount = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error->message; // kept: GIMP reads it after run returns
    }
}

} // namespace

int main(int argc, char* argv[]) {
    static const GimpPlugInInfo plugIn = {nullptr, nullptr, query, run};
    return gimp_main(&plugIn, argc, argv);
}
