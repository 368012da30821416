// The KEVO loaders of libvips: kevoload (a file), kevoload_buffer and kevoload_source.
#pragma once

// GObject's and vips's type macros expand to C casts in the code that uses them.
#pragma GCC diagnostic ignored "-Wold-style-cast"

#include <vips/vips.h>

// Registers the three loaders' types with vips.
void kevo_vips_register_loaders();
