// The format's name as the host shows it, and its copy into the host's record: with the
// system's string copy on Windows, byte by byte elsewhere. Exactly the text and its NUL are
// written; the rest of the field stays as the host left it.
#pragma once

#if defined(_WIN32)
// The system headers' NT status macros would replace STATUS_NO_MEMORY of filter.h.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#endif

namespace kevo {

inline constexpr char FORMAT_NAME[] = "KEVO Proprietary";
static_assert(sizeof FORMAT_NAME == 17);

inline void copyFormatName(char* field) {
#if defined(_WIN32)
    lstrcpyA(field, FORMAT_NAME);
#else
    for (unsigned i = 0; i < sizeof FORMAT_NAME; ++i) field[i] = FORMAT_NAME[i];
#endif
}

} // namespace kevo
