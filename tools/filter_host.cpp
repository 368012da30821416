// The callbacks of the filter host: begin/getRow/end hand packed rows to fltSave, putRow turns
// each decoded RunList back into a packed row.
#include "filter_host.h"

#include <kevo/host_kernel.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kevo_tool {
namespace {

constexpr uint32_t kReadBufferSize = 64 * 1024;

struct SaveContext {
    const Bitmap* image;
    std::vector<uint8_t> rowBuffer;
    uint8_t paletteData[16];
};

int32_t KEVO_CALL beginSave(FltBitmap*, uintptr_t* rowContext, int32_t, uintptr_t* userData, uint8_t** rowBuffer,
                            int32_t, uintptr_t, uintptr_t, uint8_t** paletteData) {
    auto* context = reinterpret_cast<SaveContext*>(*userData);
    *rowContext = 0;
    *rowBuffer = context->rowBuffer.data();
    *paletteData = context->paletteData;
    return STATUS_OK;
}

int32_t KEVO_CALL getSaveRow(FltBitmap*, uintptr_t, uint8_t* rowBuffer, int32_t row, int32_t, uintptr_t userData,
                             uintptr_t, uintptr_t, uint8_t*) {
    const auto* context = reinterpret_cast<const SaveContext*>(userData);
    if (row < 0 || row >= context->image->height) return HOST_STATUS_BAD_ROW;
    if (context->image->rowBytes() > 0) std::memcpy(rowBuffer, context->image->row(row), context->image->rowBytes());
    return STATUS_OK;
}

int32_t KEVO_CALL endSave(FltBitmap*, uintptr_t*, uintptr_t*, uint8_t**, uint8_t**) { return STATUS_OK; }

// Carries loadFile's state through the userData argument to each putLoadRow call. `row` is one
// buffer reused for all rows, and `started` marks that the work of the first row is done.
struct LoadContext {
    RowSink* sink;
    LoadOutcome* outcome;
    std::vector<uint8_t> row;
    bool started = false;
};

// Sets `length` bits from pixel `start` on in a zeroed packed row.
void fillBits(uint8_t* row, uint32_t start, uint32_t length) {
    if (length == 0) return;
    const uint32_t last = start + length - 1;
    const uint32_t firstByte = start >> 3, lastByte = last >> 3;
    const auto head = static_cast<uint8_t>(0xFFu >> (start & 7));
    const auto tail = static_cast<uint8_t>(0xFFu << (7 - (last & 7)));
    if (firstByte == lastByte) {
        row[firstByte] = static_cast<uint8_t>(row[firstByte] | (head & tail));
        return;
    }
    row[firstByte] = static_cast<uint8_t>(row[firstByte] | head);
    std::memset(row + firstByte + 1, 0xFF, lastByte - firstByte - 1);
    row[lastByte] = static_cast<uint8_t>(row[lastByte] | tail);
}

// The palette the module stored before the first row decides which colour is black: the darker
// entry (the sum of its three bytes, whatever their channel order), colour 1 when they are equal.
bool takePalette(FltBitmap* bitmap, LoadOutcome& outcome) {
    const HostPalette* palette = bitmap->palette != 0 ? hostPaletteOf(bitmap->palette) : nullptr;
    if (palette == nullptr) return false;
    // Copied, because loadFile releases the module's palette before it returns the outcome.
    std::memcpy(outcome.palette, palette->entries, sizeof outcome.palette);
    outcome.havePalette = true;
    // Entries are four bytes apart and the fourth byte is not counted. White then black gives sums
    // of 765 and 0, so colour 1 is black; the reverse order gives colour 0.
    const int sum0 = outcome.palette[0] + outcome.palette[1] + outcome.palette[2];
    const int sum1 = outcome.palette[4] + outcome.palette[5] + outcome.palette[6];
    outcome.blackColour = sum1 <= sum0 ? 1 : 0;
    return true;
}

void takeShape(const FltBitmap* bitmap, LoadOutcome& outcome) {
    // Any orientation other than 0 is reported as 2, so callers meet only these two values.
    outcome.shape = {bitmap->width, bitmap->height, bitmap->xResolution, bitmap->yResolution,
                     bitmap->orientation != 0 ? 2 : 0};
}

int32_t KEVO_CALL putLoadRow(uintptr_t userData, FltBitmap* bitmap, const void* runList, uint32_t, int32_t row,
                             int32_t, uintptr_t) {
    auto* context = reinterpret_cast<LoadContext*>(userData);
    LoadOutcome& outcome = *context->outcome;
    if (!context->started) {
        context->started = true;
        outcome.started = true;
        takeShape(bitmap, outcome);
        if (!takePalette(bitmap, outcome)) return STATUS_NO_MEMORY;
        if (context->sink != nullptr && !context->sink->start(outcome.shape)) {
            outcome.hostError = context->sink->error();
            return HOST_STATUS_OUTPUT_FAILED;
        }
    }
    const auto width = static_cast<uint32_t>(bitmap->width);
    const auto* bytes = static_cast<const uint8_t*>(runList);
    int32_t count = 0;
    std::memcpy(&count, bytes, sizeof count);
    // A row that starts and ends with colour 1 has an empty colour-0 run at either end.
    if (row != outcome.rowsDelivered || count < 1 || static_cast<uint32_t>(count) > width + 2) {
        outcome.hostError = "the decoder handed over row " + std::to_string(row + 1) + " in an unexpected form";
        return HOST_STATUS_BAD_ROW;
    }
    uint8_t* packed = context->row.data();
    std::memset(packed, 0, context->row.size());
    const int black = outcome.blackColour;
    uint32_t position = 0;
    for (int32_t i = 0; i < count; ++i) {
        int16_t length = 0;
        std::memcpy(&length, bytes + 4 + 2 * static_cast<size_t>(i), sizeof length);
        if (length < 0 || position + static_cast<uint32_t>(length) > width) break;
        if ((i & 1) == black) fillBits(packed, position, static_cast<uint32_t>(length));
        position += static_cast<uint32_t>(length);
    }
    if (position != width) {
        outcome.hostError = "the decoder handed over row " + std::to_string(row + 1) + " with runs that do not fill it";
        return HOST_STATUS_BAD_ROW;
    }
    if (context->sink != nullptr && !context->sink->writeRow(packed)) {
        outcome.hostError = context->sink->error();
        return HOST_STATUS_OUTPUT_FAILED;
    }
    ++outcome.rowsDelivered;
    return STATUS_OK;
}

} // namespace

int32_t saveBitmap(const Bitmap& image, const SaveSettings& settings, const std::string& path) {
    SaveContext context{&image, std::vector<uint8_t>(image.rowBytes() + 1), {}};
    std::memset(context.paletteData + 8, 0xFF, 3); // entry 0 white
    std::memset(context.paletteData + 12, 0x00, 3); // entry 1 black

    FltBitmap bitmap{};
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.orientation = settings.orientation;
    bitmap.xResolution = settings.xResolution;
    bitmap.yResolution = settings.yResolution;

    FltSaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.userData = reinterpret_cast<uintptr_t>(&context);
    request.begin = beginSave;
    request.getRow = getSaveRow;
    request.end = endSave;
    return fltSave(&request);
}

Probe probeFile(const std::string& path) {
    Probe probe;
    errno = 0;
    const int32_t handle = hostOpen(path.c_str(), HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    if (handle < 0) {
        probe.openError = errno != 0 ? errno : ENOENT;
        return probe;
    }
    FltInfoRequest request{};
    request.file = handle;
    request.info = &probe.info;
    probe.recognised = fltInfo(&request) == 1;
    hostClose(handle);
    return probe;
}

LoadOutcome loadFile(const std::string& path, const FltFileInfo& info, RowSink* sink, int32_t height) {
    LoadOutcome outcome;
    LoadContext context{sink, &outcome, std::vector<uint8_t>(Bitmap::rowBytesFor(info.width) + 1), false};

    FltBitmap bitmap{};
    bitmap.width = info.width;
    bitmap.height = height;

    FltLoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.putRow = putLoadRow;
    request.readBufferSize = kReadBufferSize;
    request.userData = reinterpret_cast<uintptr_t>(&context);
    outcome.status = fltLoad(&request);

    if (!context.started && outcome.status == STATUS_OK) {
        // No row (height 0): the fields were stored all the same.
        takeShape(&bitmap, outcome);
        outcome.started = true;
        if (!takePalette(&bitmap, outcome)) outcome.status = STATUS_NO_MEMORY;
        else if (sink != nullptr && !sink->start(outcome.shape)) {
            outcome.hostError = sink->error();
            outcome.status = HOST_STATUS_OUTPUT_FAILED;
        }
    }
    if (bitmap.palette != 0) hostReleasePalette(bitmap.palette);
    if (outcome.status == STATUS_OK && sink != nullptr && !sink->finish()) {
        outcome.hostError = sink->error();
        outcome.status = HOST_STATUS_OUTPUT_FAILED;
    }
    return outcome;
}

std::string hexColour(const uint8_t* entry) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", entry[0], entry[1], entry[2]);
    return text;
}

bool blackOnWhite(const LoadOutcome& outcome) {
    // With no palette taken there are no colours to report as different, so it counts as black on
    // white.
    if (!outcome.havePalette) return true;
    // The black entry starts at byte 4 when blackColour is 1 and at byte 0 otherwise; white is the
    // other one. Only pure 000000 and FFFFFF pass, so a dark grey does not.
    const uint8_t* black = outcome.palette + 4 * outcome.blackColour;
    const uint8_t* white = outcome.palette + 4 * (1 - outcome.blackColour);
    return black[0] == 0 && black[1] == 0 && black[2] == 0 && white[0] == 0xFF && white[1] == 0xFF && white[2] == 0xFF;
}

std::string describeStatus(int32_t status, const std::string& hostError) {
    switch (status) {
    case STATUS_NO_MEMORY: return "out of memory";
    case STATUS_FILE_WRITE: return "cannot write the output (disk full?)";
    case STATUS_FILE_READ: return "the file is truncated or could not be read";
    case STATUS_NO_FILE_NAME: return "no file name given";
    case STATUS_FILE_OPEN: return "cannot open the file";
    case STATUS_FILE_CREATE: return "cannot create the output file";
    case STATUS_BAD_BITS_PER_PIXEL: return "only bi-level (1 bit per pixel) images can be saved";
    case STATUS_BAD_DIMENSIONS:
        return "image dimensions unsupported (at most " + std::to_string(MAX_WIDTH) + " pixels a row and " +
               std::to_string(MAX_HEIGHT) + " rows)";
    case STATUS_BAD_STREAM: return "the compressed data is damaged";
    case HOST_STATUS_OUTPUT_FAILED:
    case HOST_STATUS_BAD_ROW: return hostError.empty() ? "an image row could not be handled" : hostError;
    default: return "failed with status " + std::to_string(status);
    }
}

std::string describeLoadFailure(const LoadOutcome& outcome, int32_t height) {
    // Rows count from 1, like pages: the row that failed is the one after the last delivered.
    const std::string where = " at row " + std::to_string(outcome.rowsDelivered + 1) + " of " + std::to_string(height);
    switch (outcome.status) {
    case STATUS_FILE_READ: return "truncated or unreadable" + where + " (the data ends too early)";
    case STATUS_BAD_STREAM: return "damaged data" + where;
    default: return describeStatus(outcome.status, outcome.hostError);
    }
}

// The order matters: a file that did not open is also not recognised, so the open error is tested
// first, and the header's fields are looked at only once the file is known to be KEVO.
std::optional<std::string> undecodable(const Probe& probe) {
    if (probe.openError != 0) return "cannot open: " + systemError(probe.openError);
    if (!probe.recognised) return std::string("not a KEVO file");
    if (probe.info.bitsPerPixel != 1)
        return "the header declares " + std::to_string(probe.info.bitsPerPixel) +
               " bits per pixel; only bi-level files can be decoded";
    return std::nullopt;
}

} // namespace kevo_tool
