// The words for the module's statuses. The size limits in them come from status.h.
#include "status_words.h"

#include <kevo/status.h>


namespace kevo_host {
namespace {

// Evaluated at compile time, the text reads "at most 29999 pixels a row and 65535 rows"; the
// array's zeroed tail ends the string.
constexpr auto DIMENSIONS = withLimits("image dimensions unsupported (at most # pixels a row and # rows)", MAX_WIDTH,
                                       MAX_HEIGHT);

} // namespace

// Each non-null result points to static storage, so callers may keep it and must not free it.
const char* statusWords(int32_t status) {
    switch (status) {
    case STATUS_OK: return "success";
    case STATUS_NO_MEMORY: return "out of memory";
    case STATUS_FILE_WRITE: return "cannot write the output (disk full?)";
    case STATUS_FILE_READ: return "the file is truncated or could not be read";
    case STATUS_NO_FILE_NAME: return "no file name given";
    case STATUS_FILE_OPEN: return "cannot open the file";
    case STATUS_FILE_CREATE: return "cannot create the output file";
    case STATUS_BAD_BITS_PER_PIXEL: return "only bi-level (1 bit per pixel) images can be saved";
    case STATUS_BAD_DIMENSIONS: return DIMENSIONS.data();
    case STATUS_BAD_STREAM: return "the compressed data is damaged";
    // Statuses that only kevo.h defines, such as KEVO_ERROR_NOT_KEVO (-100), land here too, so
    // check for null before printing.
    default: return nullptr;
    }
}

} // namespace kevo_host
