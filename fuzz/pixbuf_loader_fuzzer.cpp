// Any bytes through the gdk-pixbuf loader's incremental load, as GdkPixbufLoader drives it:
// begin_load, the bytes in pieces of 1 to 61 bytes (the size picks), stop_load. The size is
// told once at most and is the page's; a load that succeeds gives a pixbuf of that size with
// every row updated; the updated area lies in the pixbuf; an error always says why.
// The input is a file's bytes, as the C API's decode reads them (regression/api_decode).
#define GDK_PIXBUF_ENABLE_BACKEND // the module interface of gdk-pixbuf-io.h
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "page_pixbuf.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

struct Load {
    int sizesTold = 0;
    int width = 0, height = 0;
    GdkPixbuf* pixbuf = nullptr;
    long rowsUpdated = 0;
};

void sizeTold(gint* width, gint* height, gpointer user) {
    auto* load = static_cast<Load*>(user);
    require(++load->sizesTold == 1, "size told twice");
    require(*width > 0 && *height > 0, "a size without pixels");
    load->width = *width;
    load->height = *height;
}

void prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer user) {
    auto* load = static_cast<Load*>(user);
    require(load->pixbuf == nullptr, "prepared twice");
    require(gdk_pixbuf_get_width(pixbuf) == load->width && gdk_pixbuf_get_height(pixbuf) == load->height,
            "pixbuf of another size than told");
    load->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void updated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer user) {
    auto* load = static_cast<Load*>(user);
    require(pixbuf == load->pixbuf, "update of another pixbuf");
    require(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= load->width && y + height <= load->height,
            "update outside the pixbuf");
    load->rowsUpdated += height;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pages the loader would decode into a pixbuf of more than 12 MiB are left out, so that the
    // fuzzer's time goes to many inputs; pages past the loader's bound, refused before anything
    // is allocated, stay in.
    KevoInfo info{};
    kevoProbe(data, size, &info);
    const uint64_t pixels = uint64_t(info.width > 0 ? info.width : 0) * uint64_t(info.height > 0 ? info.height : 0);
    if (pixels > (uint64_t{1} << 22) && pixels <= kevo_pixbuf::MAX_PIXELS) return 0;
    GdkPixbufModule module{};
    fill_vtable(&module);
    Load load;
    GError* error = nullptr;
    gpointer context = module.begin_load(sizeTold, prepared, updated, &load, &error);
    require(context != nullptr && error == nullptr, "begin_load failed");
    const size_t piece = 1 + size % 61;
    bool written = true;
    for (size_t start = 0; start < size && written; start += piece) {
        const size_t count = size - start < piece ? size - start : piece;
        written = module.load_increment(context, data + start, static_cast<guint>(count), &error);
        require(written == (error == nullptr), "load_increment's result and error disagree");
    }
    // As GdkPixbufLoader does after a failed write, the load is stopped without an error.
    const bool stopped = module.stop_load(context, written ? &error : nullptr);
    if (written) require(stopped == (error == nullptr), "stop_load's result and error disagree");
    if (written && stopped && load.sizesTold == 1) {
        require(load.pixbuf != nullptr, "a load that succeeded gave no pixbuf");
        require(load.rowsUpdated == load.height, "a load that succeeded did not update every row");
    }
    if (load.pixbuf) g_object_unref(load.pixbuf);
    g_clear_error(&error);
    return 0;
}
