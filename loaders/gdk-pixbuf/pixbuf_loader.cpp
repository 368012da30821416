// The gdk-pixbuf loader module: what it reads (fill_info) and its incremental load (fill_vtable).
// The bytes are gathered as they come; the size is told as soon as the header is in, so that
// gdk_pixbuf_get_file_info reads no further, and a page past the loader's bound is refused
// there, before anything is allocated for it. The page is decoded when the last bytes are in.
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include "page_pixbuf.h"

namespace {

using kevo_pixbuf::Header;

struct LoadContext {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer user;
    GByteArray* bytes;
    bool sized;   // the header was read and the size told
    bool stopped; // the client wants no pixels (a size of 0), or the page was refused
};

void freeContext(LoadContext* context) {
    g_byte_array_unref(context->bytes);
    g_free(context);
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user, GError** /*error*/) {
    auto* context = g_new0(LoadContext, 1);
    context->sizeFunc = sizeFunc;
    context->preparedFunc = preparedFunc;
    context->updatedFunc = updatedFunc;
    context->user = user;
    context->bytes = g_byte_array_new();
    return context;
}

gboolean loadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
    auto* context = static_cast<LoadContext*>(data);
    if (context->stopped) return TRUE;
    g_byte_array_append(context->bytes, buffer, size);
    if (context->sized) return TRUE;
    KevoInfo info{};
    const Header header = kevo_pixbuf::readHeader(context->bytes->data, context->bytes->len, &info, error);
    if (header == Header::NeedMore) return TRUE;
    if (header == Header::Failed) {
        context->stopped = true;
        return FALSE;
    }
    context->sized = true;
    if (info.width <= 0 || info.height <= 0) { // no size to tell
        kevo_pixbuf::acceptSize(info, error);
        context->stopped = true;
        return FALSE;
    }
    int width = info.width, height = info.height;
    if (context->sizeFunc) context->sizeFunc(&width, &height, context->user);
    if (width == 0 || height == 0) {
        // Only the size was wanted.
        context->stopped = true;
        return TRUE;
    }
    if (!kevo_pixbuf::acceptSize(info, error)) {
        context->stopped = true;
        g_byte_array_set_size(context->bytes, 0);
        return FALSE;
    }
    return TRUE;
}

gboolean stopLoad(gpointer data, GError** error) {
    auto* context = static_cast<LoadContext*>(data);
    if (context->stopped) {
        freeContext(context);
        return TRUE; // whatever stopped it was reported then
    }
    if (!context->sized) {
        KevoInfo info{};
        if (kevo_pixbuf::readHeader(context->bytes->data, context->bytes->len, &info, error) == Header::NeedMore) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "KEVO image: the file is truncated (%u bytes, no whole header)", context->bytes->len);
        }
        freeContext(context);
        return FALSE;
    }
    const kevo_pixbuf::DecodedPage page =
        kevo_pixbuf::decodePage(context->bytes->data, context->bytes->len, error);
    g_byte_array_set_size(context->bytes, 0);
    if (!page.pixbuf) {
        freeContext(context);
        return FALSE;
    }
    if (context->preparedFunc) context->preparedFunc(page.pixbuf, nullptr, context->user);
    if (context->updatedFunc && page.rows > 0) {
        // The exact rows, where they are once the page is upright.
        const int32_t height = page.info.height;
        const int32_t top = page.info.orientation == 2 ? height - page.rows : 0;
        context->updatedFunc(page.pixbuf, 0, top, page.info.width, page.rows, context->user);
    }
    g_object_unref(page.pixbuf);
    const bool whole = page.rows == page.info.height;
    freeContext(context);
    return whole ? TRUE : FALSE;
}

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

void fill_info(GdkPixbufFormat* info) {
    static GdkPixbufModulePattern signature[] = {
        {const_cast<char*>(KEVO_MAGIC), nullptr, 100},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"image/x-kevo", nullptr};
    static const gchar* extensions[] = {"kevo", nullptr};
    info->name = const_cast<gchar*>("kevo");
    info->signature = signature;
    info->description = const_cast<gchar*>("KEVO bi-level image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

} // extern "C"
