// kevoload, kevoload_buffer and kevoload_source: KEVO pages for libvips, on the C API.
//
// The header is the file's: size, resolution, and the two colours as grey (one band) when both
// are grey, as sRGB otherwise. A page stored top-down is checked by a decode that keeps
// nothing, then decoded as vips asks for its rows, top to bottom (the loader is sequential;
// vips keeps a copy of its own only for random access), through a RowPump; a page stored
// bottom-up comes upright, so it is decoded whole first, packed, into zeroed memory that only
// its non-blank rows touch (and vips may ask for any rows). A page that is cut
// short gives its exact rows and colour 0 below them with a warning, or an error with
// fail_on=truncated; damaged data is an error.
#include "kevo_load.h"

#include "row_pump.h"

#include <kevo/kevo.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using kevo_vips::RowPump;

struct KevoLoad {
    VipsForeignLoad parent_object;
    VipsSource* source;
    const uint8_t* data;
    size_t size;
    KevoInfo info;
    bool probed;
    int probeStatus;
    int bands;
    uint8_t* expansion; // 256 entries of 8 pixels of `bands` bytes: a packed byte's pixels
    size_t rowBytes;
    // A top-down page: the pump, the row it gave last and the next row it gives.
    RowPump* pump;
    uint8_t* row;
    int32_t nextRow;
    bool ended;     // rows from nextRow on are colour 0 (row is zero)
    bool cutShort;  // the page is truncated, and that was accepted with a warning
    // A bottom-up page: its rows as stored.
    uint8_t* page;
    GMutex lock;
};

struct KevoLoadClass {
    VipsForeignLoadClass parent_class;
};

G_DEFINE_ABSTRACT_TYPE(KevoLoad, vips_foreign_load_kevo, VIPS_TYPE_FOREIGN_LOAD)

const char* SUFFIXES[] = {".kevo", nullptr}; // vips takes a list that is not const

KevoLoad* kevoLoad(void* object) { return reinterpret_cast<KevoLoad*>(object); }

bool bottomUp(const KevoLoad* kevo) { return kevo->info.orientation != 0; }

void vips_foreign_load_kevo_dispose(GObject* object) {
    KevoLoad* kevo = kevoLoad(object);
    delete kevo->pump; // stops the decode's thread
    kevo->pump = nullptr;
    std::free(kevo->page);
    kevo->page = nullptr;
    g_free(kevo->row);
    kevo->row = nullptr;
    g_free(kevo->expansion);
    kevo->expansion = nullptr;
    VIPS_UNREF(kevo->source);
    G_OBJECT_CLASS(vips_foreign_load_kevo_parent_class)->dispose(object);
}

void vips_foreign_load_kevo_finalize(GObject* object) {
    g_mutex_clear(&kevoLoad(object)->lock);
    G_OBJECT_CLASS(vips_foreign_load_kevo_parent_class)->finalize(object);
}

// The source mapped and its header probed, once (vips asks for the flags before the header).
int probe(KevoLoad* kevo) {
    if (kevo->probed) return kevo->probeStatus;
    kevo->probed = true;
    size_t size = 0;
    const void* data = vips_source_map(kevo->source, &size);
    if (data == nullptr) return kevo->probeStatus = KEVO_ERROR_FILE_READ;
    kevo->data = static_cast<const uint8_t*>(data);
    kevo->size = size;
    return kevo->probeStatus = kevoProbe(kevo->data, kevo->size, &kevo->info);
}

// A top-down page is read top to bottom; a bottom-up one is held packed, so any rows can be
// asked for and vips needs no copy of its own.
VipsForeignFlags vips_foreign_load_kevo_get_flags(VipsForeignLoad* load) {
    KevoLoad* kevo = kevoLoad(load);
    return probe(kevo) == KEVO_OK && bottomUp(kevo) ? VIPS_FOREIGN_PARTIAL : VIPS_FOREIGN_SEQUENTIAL;
}

void fillHeader(const KevoLoad* kevo, VipsImage* image) {
    // vips counts pixels per millimetre; a file without a resolution gets vips's default.
    const double xRes = kevo->info.xResolution > 0 ? kevo->info.xResolution / 25.4 : 1.0;
    const double yRes = kevo->info.yResolution > 0 ? kevo->info.yResolution / 25.4 : 1.0;
    vips_image_init_fields(image, kevo->info.width, kevo->info.height, kevo->bands, VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE, kevo->bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB,
                           xRes, yRes);
    (void)vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr);
}

bool isGrey(const uint8_t* colour) { return colour[0] == colour[1] && colour[1] == colour[2]; }

int vips_foreign_load_kevo_header(VipsForeignLoad* load) {
    KevoLoad* kevo = kevoLoad(load);
    const char* nickname = VIPS_OBJECT_GET_CLASS(load)->nickname;
    const int status = probe(kevo);
    if (status != KEVO_OK) {
        vips_error(nickname, "%s", kevoStatusText(status));
        return -1;
    }
    const uint8_t(*palette)[3] = kevo->info.palette;
    kevo->bands = isGrey(palette[0]) && isGrey(palette[1]) ? 1 : 3;
    const size_t pixelBytes = static_cast<size_t>(kevo->bands);
    kevo->expansion = static_cast<uint8_t*>(g_malloc(256 * 8 * pixelBytes));
    for (int byte = 0; byte < 256; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t* colour = palette[(byte >> (7 - bit)) & 1];
            std::memcpy(kevo->expansion + (static_cast<size_t>(byte) * 8 + static_cast<size_t>(bit)) * pixelBytes,
                        colour, pixelBytes);
        }
    }
    kevo->rowBytes = (static_cast<size_t>(kevo->info.width) + 7) / 8;
    fillHeader(kevo, load->out);
    VIPS_SETSTR(load->out->filename, vips_connection_filename(VIPS_CONNECTION(kevo->source)));
    return 0;
}

// A decode that ended early: a page cut short keeps its exact rows, the rest colour 0, unless
// the caller asked to fail on truncation; anything else fails.
int endedEarly(KevoLoad* kevo, int status, int32_t rows) {
    VipsForeignLoad* load = &kevo->parent_object;
    const char* nickname = VIPS_OBJECT_GET_CLASS(kevo)->nickname;
    if (status == KEVO_ERROR_FILE_READ && load->fail_on < VIPS_FAIL_ON_TRUNCATED) {
        g_warning("%s: %s: only %d of %d rows", nickname, kevoStatusText(status), static_cast<int>(rows),
                  static_cast<int>(kevo->info.height));
        return 0;
    }
    vips_error(nickname, "%s (after %d of %d rows)", kevoStatusText(status), static_cast<int>(rows),
               static_cast<int>(kevo->info.height));
    return -1;
}

// The packed row y of the image, upright.
const uint8_t* rowOf(KevoLoad* kevo, int32_t y) {
    if (kevo->page != nullptr) return kevo->page + static_cast<size_t>(kevo->info.height - 1 - y) * kevo->rowBytes;
    if (y < kevo->nextRow - 1) {
        vips_error(VIPS_OBJECT_GET_CLASS(kevo)->nickname, "out of order read at row %d", static_cast<int>(y));
        return nullptr;
    }
    while (kevo->nextRow <= y) {
        if (!kevo->ended) {
            const int status = kevo->pump->next(kevo->row);
            if (status != KEVO_OK) {
                // The scan found the page cut short, or something new failed (memory).
                if (!(kevo->cutShort && status == KEVO_ERROR_FILE_READ) &&
                    endedEarly(kevo, status, kevo->nextRow) != 0)
                    return nullptr;
                kevo->ended = true;
                std::memset(kevo->row, 0, kevo->rowBytes);
            }
        }
        ++kevo->nextRow;
    }
    return kevo->row;
}

void expandRow(const KevoLoad* kevo, const uint8_t* packed, int32_t left, int32_t width, uint8_t* out) {
    const size_t pixelBytes = static_cast<size_t>(kevo->bands);
    int32_t x = left;
    const int32_t end = left + width;
    for (; x < end && x % 8 != 0; ++x, out += pixelBytes) {
        const int bit = (packed[x / 8] >> (7 - x % 8)) & 1;
        std::memcpy(out, kevo->info.palette[bit], pixelBytes);
    }
    for (; x + 8 <= end; x += 8, out += 8 * pixelBytes)
        std::memcpy(out, kevo->expansion + static_cast<size_t>(packed[x / 8]) * 8 * pixelBytes, 8 * pixelBytes);
    for (; x < end; ++x, out += pixelBytes) {
        const int bit = (packed[x / 8] >> (7 - x % 8)) & 1;
        std::memcpy(out, kevo->info.palette[bit], pixelBytes);
    }
}

int generate(VipsRegion* region, void*, void* a, void*, gboolean*) {
    KevoLoad* kevo = kevoLoad(a);
    const VipsRect& rect = region->valid;
    g_mutex_lock(&kevo->lock);
    int result = 0;
    for (int32_t y = rect.top; y < rect.top + rect.height; ++y) {
        const uint8_t* packed = rowOf(kevo, y);
        if (packed == nullptr) {
            result = -1;
            break;
        }
        expandRow(kevo, packed, rect.left, rect.width, VIPS_REGION_ADDR(region, rect.left, y));
    }
    g_mutex_unlock(&kevo->lock);
    return result;
}

struct PageRows {
    uint8_t* page;
    size_t rowBytes;
};

// Rows into the zeroed page; a blank row stays untouched.
int keepRow(void* user, int32_t row, const uint8_t* packed, size_t rowBytes) {
    const auto& rows = *static_cast<const PageRows*>(user);
    for (size_t i = 0; i < rowBytes; ++i) {
        if (packed[i] != 0) {
            std::memcpy(rows.page + static_cast<size_t>(row) * rows.rowBytes, packed, rowBytes);
            break;
        }
    }
    return KEVO_CONTINUE;
}

int skipRow(void*, int32_t, const uint8_t*, size_t) { return KEVO_CONTINUE; }

int vips_foreign_load_kevo_load(VipsForeignLoad* load) {
    KevoLoad* kevo = kevoLoad(load);
    const char* nickname = VIPS_OBJECT_GET_CLASS(load)->nickname;
    auto** t = reinterpret_cast<VipsImage**>(vips_object_local_array(VIPS_OBJECT(load), 2));
    if (bottomUp(kevo)) {
        // calloc gives zero pages that cost nothing until written.
        kevo->page = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(kevo->info.height), kevo->rowBytes));
        if (kevo->page == nullptr && kevo->info.height > 0) {
            vips_error(nickname, "%s", kevoStatusText(KEVO_ERROR_NO_MEMORY));
            return -1;
        }
        PageRows rows{kevo->page, kevo->rowBytes};
        int32_t decoded = 0;
        const int status = kevoDecodeRows(kevo->data, kevo->size, keepRow, &rows, nullptr, &decoded);
        if (status != KEVO_OK && endedEarly(kevo, status, decoded) != 0) return -1;
    } else {
        // vips blacks out and stops quietly at a failure in the rows it caches for a
        // sequential read, so the whole code is checked first, holding nothing, and a damaged
        // page fails here before any of its rows are given.
        int32_t decoded = 0;
        const int status = kevoDecodeRows(kevo->data, kevo->size, skipRow, nullptr, nullptr, &decoded);
        if (status != KEVO_OK && endedEarly(kevo, status, decoded) != 0) return -1;
        kevo->cutShort = status == KEVO_ERROR_FILE_READ;
        kevo->row = static_cast<uint8_t*>(g_malloc0(kevo->rowBytes + 1));
        kevo->pump = new (std::nothrow) RowPump(kevo->data, kevo->size, kevo->info.width);
        if (kevo->pump == nullptr) {
            vips_error(nickname, "%s", kevoStatusText(KEVO_ERROR_NO_MEMORY));
            return -1;
        }
    }
    t[0] = vips_image_new();
    fillHeader(kevo, t[0]);
    if (vips_image_generate(t[0], nullptr, generate, nullptr, kevo, nullptr) != 0) return -1;
    if (bottomUp(kevo)) return vips_image_write(t[0], load->real);
    if (vips_sequential(t[0], &t[1], "tile_height", 16, nullptr) != 0) return -1;
    return vips_image_write(t[1], load->real);
}

void vips_foreign_load_kevo_class_init(KevoLoadClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);
    VipsForeignLoadClass* load_class = VIPS_FOREIGN_LOAD_CLASS(klass);
    gobject_class->dispose = vips_foreign_load_kevo_dispose;
    gobject_class->finalize = vips_foreign_load_kevo_finalize;
    object_class->nickname = "kevoload_base";
    object_class->description = "load KEVO bi-level pages";
    foreign_class->suffs = SUFFIXES;
    load_class->get_flags = vips_foreign_load_kevo_get_flags;
    load_class->header = vips_foreign_load_kevo_header;
    load_class->load = vips_foreign_load_kevo_load;
}

void vips_foreign_load_kevo_init(KevoLoad* kevo) { g_mutex_init(&kevo->lock); }

gboolean sourceIsKevo(VipsSource* source) {
    unsigned char* start = nullptr;
    const gint64 size = vips_source_sniff_at_most(source, &start, KEVO_MAGIC_SIZE);
    return size > 0 && kevoHasMagic(start, static_cast<size_t>(size));
}

// kevoload_source
struct KevoLoadSource {
    KevoLoad parent_object;
    VipsSource* source;
};
using KevoLoadSourceClass = KevoLoadClass;
G_DEFINE_TYPE(KevoLoadSource, vips_foreign_load_kevo_source, vips_foreign_load_kevo_get_type())

int vips_foreign_load_kevo_source_build(VipsObject* object) {
    auto* self = reinterpret_cast<KevoLoadSource*>(object);
    if (self->source != nullptr) {
        self->parent_object.source = self->source;
        g_object_ref(self->source);
    }
    return VIPS_OBJECT_CLASS(vips_foreign_load_kevo_source_parent_class)->build(object);
}

void vips_foreign_load_kevo_source_class_init(KevoLoadSourceClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsOperationClass* operation_class = VIPS_OPERATION_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "kevoload_source";
    object_class->description = "load a KEVO page from a source";
    object_class->build = vips_foreign_load_kevo_source_build;
    operation_class->flags = static_cast<VipsOperationFlags>(operation_class->flags | VIPS_OPERATION_NOCACHE);
    VIPS_FOREIGN_LOAD_CLASS(klass)->is_a_source = sourceIsKevo;
    VIPS_ARG_OBJECT(klass, "source", 1, "Source", "Source to load from", VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(KevoLoadSource, source), VIPS_TYPE_SOURCE);
}

void vips_foreign_load_kevo_source_init(KevoLoadSource*) {}

// kevoload
struct KevoLoadFile {
    KevoLoad parent_object;
    char* filename;
};
using KevoLoadFileClass = KevoLoadClass;
G_DEFINE_TYPE(KevoLoadFile, vips_foreign_load_kevo_file, vips_foreign_load_kevo_get_type())

int vips_foreign_load_kevo_file_build(VipsObject* object) {
    auto* self = reinterpret_cast<KevoLoadFile*>(object);
    if (self->filename != nullptr &&
        (self->parent_object.source = vips_source_new_from_file(self->filename)) == nullptr)
        return -1;
    return VIPS_OBJECT_CLASS(vips_foreign_load_kevo_file_parent_class)->build(object);
}

gboolean fileIsKevo(const char* filename) {
    VipsSource* source = vips_source_new_from_file(filename);
    if (source == nullptr) return FALSE;
    const gboolean result = sourceIsKevo(source);
    g_object_unref(source);
    return result;
}

void vips_foreign_load_kevo_file_class_init(KevoLoadFileClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "kevoload";
    object_class->description = "load a KEVO page from a file";
    object_class->build = vips_foreign_load_kevo_file_build;
    VIPS_FOREIGN_LOAD_CLASS(klass)->is_a = fileIsKevo;
    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from", VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(KevoLoadFile, filename), nullptr);
}

void vips_foreign_load_kevo_file_init(KevoLoadFile*) {}

// kevoload_buffer
struct KevoLoadBuffer {
    KevoLoad parent_object;
    VipsBlob* blob;
};
using KevoLoadBufferClass = KevoLoadClass;
G_DEFINE_TYPE(KevoLoadBuffer, vips_foreign_load_kevo_buffer, vips_foreign_load_kevo_get_type())

int vips_foreign_load_kevo_buffer_build(VipsObject* object) {
    auto* self = reinterpret_cast<KevoLoadBuffer*>(object);
    if (self->blob != nullptr &&
        (self->parent_object.source =
             vips_source_new_from_memory(VIPS_AREA(self->blob)->data, VIPS_AREA(self->blob)->length)) == nullptr)
        return -1;
    return VIPS_OBJECT_CLASS(vips_foreign_load_kevo_buffer_parent_class)->build(object);
}

gboolean bufferIsKevo(const void* data, size_t size) {
    return kevoHasMagic(static_cast<const uint8_t*>(data), size);
}

void vips_foreign_load_kevo_buffer_class_init(KevoLoadBufferClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "kevoload_buffer";
    object_class->description = "load a KEVO page from a buffer";
    object_class->build = vips_foreign_load_kevo_buffer_build;
    VIPS_FOREIGN_LOAD_CLASS(klass)->is_a_buffer = bufferIsKevo;
    VIPS_ARG_BOXED(klass, "buffer", 1, "Buffer", "Buffer to load from", VIPS_ARGUMENT_REQUIRED_INPUT,
                   G_STRUCT_OFFSET(KevoLoadBuffer, blob), VIPS_TYPE_BLOB);
}

void vips_foreign_load_kevo_buffer_init(KevoLoadBuffer*) {}

} // namespace

void kevo_vips_register_loaders() {
    (void)vips_foreign_load_kevo_file_get_type();
    (void)vips_foreign_load_kevo_buffer_get_type();
    (void)vips_foreign_load_kevo_source_get_type();
}
