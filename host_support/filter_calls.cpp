// The records of fltInfo, fltLoad and fltSave, and the save's callbacks over a row source.
#include "filter_calls.h"

#include <kevo/host_kernel.h>

#include <cstring>

namespace kevo_host {
namespace {

// What the save's callbacks see: the rows and the palette data in the module's layout (entry 0
// at byte 8, entry 1 at byte 12).
struct SaveContext {
    // Borrowed, not copied: the caller's SaveRows has to outlive the fltSave call.
    const SaveRows* rows;
    uint8_t paletteData[16];
};

// Hands the module the caller's row buffer and the context's palette block, so nothing is
// allocated here. The user data comes by pointer in this callback but by value in getSaveRow.
int32_t KEVO_CALL beginSave(FltBitmap*, uintptr_t* rowContext, int32_t, uintptr_t* userData, uint8_t** rowBuffer,
                            int32_t, uintptr_t, uintptr_t, uint8_t** paletteData) {
    auto* context = reinterpret_cast<SaveContext*>(*userData);
    *rowContext = 0;
    *rowBuffer = context->rows->buffer;
    *paletteData = context->paletteData;
    return STATUS_OK;
}

// The bits after a row's last pixel.
constexpr uint8_t lastByteMask(int32_t width) { return static_cast<uint8_t>(0xFFu << ((8 - (width & 7)) & 7)); }

int32_t KEVO_CALL getSaveRow(FltBitmap*, uintptr_t, uint8_t* rowBuffer, int32_t row, int32_t, uintptr_t userData,
                             uintptr_t, uintptr_t, uint8_t*) {
    const SaveRows& rows = *reinterpret_cast<const SaveContext*>(userData)->rows;
    const size_t rowBytes = rowBytesFor(rows.width);
    // A width of 0 has no last byte to mask: rowBytes - 1 would wrap around and write far outside
    // the buffer.
    if (rowBytes == 0) return STATUS_OK;
    const int32_t status = rows.fill(rows.user, row, rowBuffer);
    if (status != STATUS_OK) return status;
    // Width 10 takes 2 bytes and the mask is 0xFF << 6 = 0xC0, which keeps the last two pixels;
    // width 16 shifts by 0 and keeps the whole byte.
    rowBuffer[rowBytes - 1] &= lastByteMask(rows.width);
    return STATUS_OK;
}

// Nothing to release: the row buffer is the caller's and the palette data lives in save's own
// stack frame.
int32_t KEVO_CALL endSave(FltBitmap*, uintptr_t*, uintptr_t*, uint8_t**, uint8_t**) { return STATUS_OK; }

} // namespace

int32_t probe(const char* name, FltFileInfo& info, uint8_t* first, int32_t firstSize, int32_t* firstRead) {
    const int32_t handle = hostOpen(name, HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    if (handle < 0) return STATUS_FILE_OPEN;
    FltInfoRequest request{};
    request.file = handle;
    request.info = &info;
    // Anything but 1 counts as not recognised.
    const int32_t recognised = fltInfo(&request) == 1 ? 1 : 0;
    if (recognised == 0 && first != nullptr && firstSize > 0) {
        // Back to byte 0, since fltInfo may have left the position elsewhere. *firstRead is set
        // only on this path.
        hostSeek(handle, 0, 0);
        const int32_t got = hostRead(handle, first, firstSize);
        if (firstRead != nullptr) *firstRead = got;
    }
    // fltInfo leaves the handle open, so it is closed here for both answers.
    hostClose(handle);
    return recognised;
}

int32_t load(const char* name, FltBitmap& bitmap, FltPutRow putRow, void* userData, uint32_t readBufferSize) {
    FltLoadRequest request{};
    request.fileName = name;
    request.bitmap = &bitmap;
    request.putRow = putRow;
    request.readBufferSize = readBufferSize;
    request.userData = reinterpret_cast<uintptr_t>(userData);
    return fltLoad(&request);
}

int32_t loadG4(const char* name, int32_t width, int32_t height, FltPutCode putCode, void* userData,
               int32_t* rowsDone, int32_t* fallbackRows, uint32_t readBufferSize) {
    FltG4Request request{};
    request.fileName = name;
    request.width = width;
    request.height = height;
    request.readBufferSize = readBufferSize;
    request.putCode = putCode;
    request.userData = reinterpret_cast<uintptr_t>(userData);
    const int32_t status = fltLoadG4(&request);
    if (rowsDone != nullptr) *rowsDone = request.rowsDone;
    if (fallbackRows != nullptr) *fallbackRows = request.fallbackRows;
    return status;
}

int32_t save(const char* name, const SaveRows& rows) {
    SaveContext context{&rows, {}};
    // Colours fill bytes 8 to 10 and 12 to 14; the rest stays zero from the initialiser.
    std::memcpy(context.paletteData + 8, rows.colours[0], 3);
    std::memcpy(context.paletteData + 12, rows.colours[1], 3);

    FltBitmap bitmap{};
    bitmap.width = rows.width;
    bitmap.height = rows.height;
    bitmap.xResolution = rows.xResolution;
    bitmap.yResolution = rows.yResolution;
    bitmap.orientation = rows.orientation;

    FltSaveRequest request{};
    request.fileName = name;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    // The context is on this stack frame, which is enough because the callbacks run only during
    // fltSave.
    request.userData = reinterpret_cast<uintptr_t>(&context);
    request.begin = beginSave;
    request.getRow = getSaveRow;
    request.end = endSave;
    return fltSave(&request);
}

namespace {

struct CodeSource {
    const uint8_t* next;
    size_t left;
};

int32_t KEVO_CALL giveCode(uintptr_t userData, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    auto* source = reinterpret_cast<CodeSource*>(userData);
    const size_t n = source->left < capacity ? source->left : capacity;
    if (n > 0) std::memcpy(buffer, source->next, n);
    source->next += n;
    source->left -= n;
    *count = static_cast<uint32_t>(n);
    return STATUS_OK;
}

} // namespace

int32_t saveG4(const char* name, const SaveRows& rows, const uint8_t* code, size_t size, int32_t* fallbackRows) {
    CodeSource source{code, size};
    FltSaveG4Request request{};
    request.fileName = name;
    request.width = rows.width;
    request.height = rows.height;
    request.xResolution = rows.xResolution;
    request.yResolution = rows.yResolution;
    request.orientation = rows.orientation;
    std::memcpy(request.palette, rows.colours, sizeof request.palette);
    request.getCode = giveCode;
    request.userData = reinterpret_cast<uintptr_t>(&source);
    const int32_t status = fltSaveG4(&request);
    if (fallbackRows != nullptr) *fallbackRows = request.fallbackRows;
    return status;
}

} // namespace kevo_host
