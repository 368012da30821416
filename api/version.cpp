// The library's version, from the header the build made from the project's version.
#include <kevo/kevo.h>

const char* kevoVersion(void) { return KEVO_VERSION_STRING; }
