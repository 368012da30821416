// The tool's side of the module's calls: packed rows of a Bitmap to fltSave, RunLists from
// fltLoad to a row sink, on the records and painting that every host of ours shares
// (host_support/).
#include "filter_host.h"

#include <kevo/kernel_extras.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filter_calls.h"
#include "run_painting.h"
#include "status_words.h"

namespace kevo_tool {
namespace {

int32_t fillRow(void* user, int32_t row, uint8_t* buffer) {
    const auto* image = static_cast<const Bitmap*>(user);
    if (row < 0 || row >= image->height) return HOST_STATUS_BAD_ROW;
    std::memcpy(buffer, image->row(row), image->rowBytes());
    return STATUS_OK;
}

struct LoadContext {
    RowSink* sink;
    LoadOutcome* outcome;
    std::vector<uint8_t> row;
    bool started = false;
};

// The palette the module stored before the first row decides which colour is black: the darker
// entry (the sum of its three bytes, whatever their channel order), colour 1 when they are equal.
bool takePalette(FltBitmap* bitmap, LoadOutcome& outcome) {
    const HostPalette* palette = bitmap->palette != 0 ? hostPaletteOf(bitmap->palette) : nullptr;
    if (palette == nullptr) return false;
    std::memcpy(outcome.palette, palette->entries, sizeof outcome.palette);
    outcome.havePalette = true;
    const int sum0 = outcome.palette[0] + outcome.palette[1] + outcome.palette[2];
    const int sum1 = outcome.palette[4] + outcome.palette[5] + outcome.palette[6];
    outcome.blackColour = sum1 <= sum0 ? 1 : 0;
    return true;
}

// The shape, and the page's colours once takePalette has them.
void takeShape(const FltBitmap* bitmap, LoadOutcome& outcome) {
    outcome.shape = {bitmap->width, bitmap->height, bitmap->xResolution, bitmap->yResolution,
                     bitmap->orientation != 0 ? 2 : 0};
    if (!outcome.havePalette) return;
    const uint8_t* ink = outcome.palette + 4 * outcome.blackColour;
    const uint8_t* paper = outcome.palette + 4 * (1 - outcome.blackColour);
    outcome.shape.ink = {ink[0], ink[1], ink[2]};
    outcome.shape.paper = {paper[0], paper[1], paper[2]};
}

int32_t KEVO_CALL putLoadRow(uintptr_t userData, FltBitmap* bitmap, const void* runList, uint32_t, int32_t row,
                             int32_t, uintptr_t) {
    auto* context = reinterpret_cast<LoadContext*>(userData);
    LoadOutcome& outcome = *context->outcome;
    if (!context->started) {
        context->started = true;
        outcome.started = true;
        if (!takePalette(bitmap, outcome)) return STATUS_NO_MEMORY;
        takeShape(bitmap, outcome);
        if (context->sink != nullptr && !context->sink->start(outcome.shape)) {
            outcome.hostError = context->sink->error();
            return HOST_STATUS_OUTPUT_FAILED;
        }
    }
    uint8_t* packed = context->row.data();
    std::memset(packed, 0, context->row.size());
    if (row != outcome.rowsDelivered ||
        !kevo_host::paintRuns(runList, static_cast<uint32_t>(bitmap->width), packed, outcome.blackColour)) {
        outcome.hostError = "the decoder handed over row " + std::to_string(row + 1) + " in an unexpected form";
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

namespace {

// The save's record of the image's geometry, colours and settings (no rows).
kevo_host::SaveRows saveRowsOf(const Bitmap& image, const SaveSettings& settings) {
    kevo_host::SaveRows rows; // palette entry 0 the paper, 1 the ink
    rows.width = image.width;
    rows.height = image.height;
    rows.orientation = settings.orientation;
    rows.xResolution = settings.xResolution;
    rows.yResolution = settings.yResolution;
    for (int i = 0; i < 2; ++i) {
        rows.colours[i][0] = image.colours[i].red;
        rows.colours[i][1] = image.colours[i].green;
        rows.colours[i][2] = image.colours[i].blue;
    }
    return rows;
}

} // namespace

int32_t saveBitmap(const Bitmap& image, const SaveSettings& settings, const std::string& path) {
    std::vector<uint8_t> buffer(image.rowBytes() + 1);
    kevo_host::SaveRows rows = saveRowsOf(image, settings);
    rows.buffer = buffer.data();
    rows.fill = fillRow;
    rows.user = const_cast<Bitmap*>(&image);
    return kevo_host::save(path.c_str(), rows);
}

int32_t saveG4Code(const std::vector<uint8_t>& code, const Bitmap& image, const SaveSettings& settings,
                   const std::string& path) {
    return kevo_host::saveG4(path.c_str(), saveRowsOf(image, settings), code.data(), code.size());
}

Probe probeFile(const std::string& path) {
    Probe probe;
    errno = 0;
    const int32_t recognised = kevo_host::probe(path.c_str(), probe.info);
    if (recognised == STATUS_FILE_OPEN) {
        probe.openError = errno != 0 ? errno : ENOENT;
        return probe;
    }
    probe.recognised = recognised == 1;
    return probe;
}

LoadOutcome loadFile(const std::string& path, const FltFileInfo& info, RowSink* sink, int32_t height) {
    LoadOutcome outcome;
    LoadContext context{sink, &outcome, std::vector<uint8_t>(Bitmap::rowBytesFor(info.width) + 1), false};

    FltBitmap bitmap{};
    bitmap.width = info.width;
    bitmap.height = height;

    outcome.status = kevo_host::load(path.c_str(), bitmap, putLoadRow, &context);

    if (!context.started && outcome.status == STATUS_OK) {
        // No row (height 0): the fields were stored all the same.
        outcome.started = true;
        const bool palette = takePalette(&bitmap, outcome);
        takeShape(&bitmap, outcome);
        if (!palette) outcome.status = STATUS_NO_MEMORY;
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

namespace {

int32_t KEVO_CALL putCode(uintptr_t userData, const uint8_t* code, uint32_t count) {
    try {
        auto* out = reinterpret_cast<std::vector<uint8_t>*>(userData);
        out->insert(out->end(), code, code + count);
        return STATUS_OK;
    } catch (const std::bad_alloc&) {
        return HOST_STATUS_OUTPUT_FAILED;
    }
}

} // namespace

LoadOutcome loadG4Code(const std::string& path, const FltFileInfo& info, std::vector<uint8_t>* code) {
    LoadOutcome outcome;
    code->clear();
    outcome.status = kevo_host::loadG4(path.c_str(), info.width, info.height, putCode, code, &outcome.rowsDelivered);
    if (outcome.status == HOST_STATUS_OUTPUT_FAILED) outcome.hostError = "out of memory for the page's code";
    if (outcome.status != STATUS_OK) code->clear();
    return outcome;
}

std::string hexColour(const uint8_t* entry) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", entry[0], entry[1], entry[2]);
    return text;
}

bool blackOnWhite(const LoadOutcome& outcome) {
    if (!outcome.havePalette) return true;
    const uint8_t* black = outcome.palette + 4 * outcome.blackColour;
    const uint8_t* white = outcome.palette + 4 * (1 - outcome.blackColour);
    return black[0] == 0 && black[1] == 0 && black[2] == 0 && white[0] == 0xFF && white[1] == 0xFF && white[2] == 0xFF;
}

std::string describeStatus(int32_t status, const std::string& hostError) {
    if ((status == HOST_STATUS_OUTPUT_FAILED || status == HOST_STATUS_BAD_ROW) && !hostError.empty()) return hostError;
    if (status == HOST_STATUS_OUTPUT_FAILED) return "an image row could not be handled";
    if (const char* words = kevo_host::statusWords(status)) return words;
    return "failed with status " + std::to_string(status);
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

std::optional<std::string> undecodable(const Probe& probe) {
    if (probe.openError != 0) return "cannot open: " + systemError(probe.openError);
    if (!probe.recognised) return std::string("not a KEVO file");
    if (probe.info.bitsPerPixel != 1)
        return "the header declares " + std::to_string(probe.info.bitsPerPixel) +
               " bits per pixel; only bi-level files can be decoded";
    return std::nullopt;
}

} // namespace kevo_tool
