// The entry point vips calls when it loads the module from its vips-modules folder.
#include "kevo_load.h"

extern "C" G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module) {
    kevo_vips_register_loaders();
    // The types stay registered once made, so the module must stay loaded.
    g_module_make_resident(module);
    return nullptr;
}
