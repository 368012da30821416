// The system's words for an errno.
#include "errors.h"

#include <cstring>

namespace kevo_tool {

std::string systemError(int error) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not be in the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text;
}

} // namespace kevo_tool
