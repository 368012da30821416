// The words for every status, as the kevo tool prints them.
#include <kevo/filter.h>
#include <kevo/kevo.h>

// kevo.h restates the module's values for programs that include it alone.
namespace {
constexpr bool same(int a, int b) { return a == b; }
static_assert(same(KEVO_OK, STATUS_OK) && same(KEVO_ERROR_NO_MEMORY, STATUS_NO_MEMORY) &&
              same(KEVO_ERROR_FILE_WRITE, STATUS_FILE_WRITE) && same(KEVO_ERROR_FILE_READ, STATUS_FILE_READ) &&
              same(KEVO_ERROR_NO_FILE_NAME, STATUS_NO_FILE_NAME) && same(KEVO_ERROR_FILE_OPEN, STATUS_FILE_OPEN) &&
              same(KEVO_ERROR_FILE_CREATE, STATUS_FILE_CREATE) &&
              same(KEVO_ERROR_BAD_BITS_PER_PIXEL, STATUS_BAD_BITS_PER_PIXEL) &&
              same(KEVO_ERROR_BAD_DIMENSIONS, STATUS_BAD_DIMENSIONS) && same(KEVO_ERROR_BAD_STREAM, STATUS_BAD_STREAM));
static_assert(same(KEVO_MAX_WIDTH, MAX_WIDTH) && same(KEVO_MAX_HEIGHT, MAX_HEIGHT));
} // namespace

extern "C" KEVO_API const char* kevoStatusText(int status) {
    switch (status) {
    case KEVO_OK: return "success";
    case STATUS_NO_MEMORY: return "out of memory";
    case STATUS_FILE_WRITE: return "cannot write the output (disk full?)";
    case STATUS_FILE_READ: return "the file is truncated or could not be read";
    case STATUS_NO_FILE_NAME: return "no file name given";
    case STATUS_FILE_OPEN: return "cannot open the file";
    case STATUS_FILE_CREATE: return "cannot create the output file";
    case STATUS_BAD_BITS_PER_PIXEL: return "only bi-level (1 bit per pixel) images can be saved";
    case STATUS_BAD_DIMENSIONS: return "image dimensions unsupported (at most 29999 pixels a row and 65535 rows)";
    case STATUS_BAD_STREAM: return "the compressed data is damaged";
    case KEVO_ERROR_NOT_KEVO: return "not a KEVO file";
    case KEVO_ERROR_INVALID_ARGUMENT: return "invalid argument (a null pointer, a stride too small or a resolution "
                                             "outside 0 to 65535)";
    case KEVO_ERROR_BUFFER_TOO_SMALL: return "the output buffer is too small for the image";
    case KEVO_ERROR_UNSUPPORTED:
        return "the header declares an image that cannot be decoded (only bi-level files of at most 29999 pixels "
               "a row)";
    case KEVO_ERROR_CALLBACK: return "a callback stopped the call";
    default: return "unknown status";
    }
}
