// The words for every status: the module's as every host of ours shows them, and the API's own.
#include <kevo/filter.h>
#include <kevo/kevo.h>

#include "status_words.h"

// kevo.h restates the module's values for programs that include it alone.
namespace {
constexpr bool same(int a, int b) { return a == b; }
// A value that drifts from the module's stops the build. kevoStatusText depends on this: it hands
// a caller's KEVO_ number straight to statusWords, which knows the module's numbering, so a
// mismatch would give the words of another status.
static_assert(same(KEVO_OK, STATUS_OK) && same(KEVO_ERROR_NO_MEMORY, STATUS_NO_MEMORY) &&
              same(KEVO_ERROR_FILE_WRITE, STATUS_FILE_WRITE) && same(KEVO_ERROR_FILE_READ, STATUS_FILE_READ) &&
              same(KEVO_ERROR_NO_FILE_NAME, STATUS_NO_FILE_NAME) && same(KEVO_ERROR_FILE_OPEN, STATUS_FILE_OPEN) &&
              same(KEVO_ERROR_FILE_CREATE, STATUS_FILE_CREATE) &&
              same(KEVO_ERROR_BAD_BITS_PER_PIXEL, STATUS_BAD_BITS_PER_PIXEL) &&
              same(KEVO_ERROR_BAD_DIMENSIONS, STATUS_BAD_DIMENSIONS) && same(KEVO_ERROR_BAD_STREAM, STATUS_BAD_STREAM));
static_assert(same(KEVO_MAX_WIDTH, MAX_WIDTH) && same(KEVO_MAX_HEIGHT, MAX_HEIGHT));

// Kept at namespace scope because kevoStatusText returns a pointer into it, which has to stay
// valid after the call.
constexpr auto UNSUPPORTED = kevo_host::withLimits(
    "the header declares an image that cannot be decoded (only bi-level files of at most # pixels a row)", MAX_WIDTH, 0);
} // namespace

extern "C" KEVO_API const char* kevoStatusText(int status) {
    // The module's words come first; the switch sees just the numbers statusWords gives null for.
    // Any number left over ends in the default, so the result is never null, and the caller must
    // not free it.
    if (const char* words = kevo_host::statusWords(status)) return words;
    switch (status) {
    case KEVO_ERROR_NOT_KEVO: return "not a KEVO file";
    case KEVO_ERROR_INVALID_ARGUMENT: return "invalid argument (a null pointer, a stride too small or a resolution "
                                             "outside 0 to 65535)";
    case KEVO_ERROR_BUFFER_TOO_SMALL: return "the output buffer is too small for the image";
    case KEVO_ERROR_UNSUPPORTED: return UNSUPPORTED.data();
    case KEVO_ERROR_CALLBACK: return "a callback stopped the call";
    case KEVO_ERROR_TOO_LARGE: return "the image has more pixels than the caller allows";
    default: return "unknown status";
    }
}
