// The tool as a filter host: it drives the module only through its three entry points, the
// records and callbacks of kevo/filter.h, and the host kernel of kevo/host_kernel.h with the
// extras of kevo/kernel_extras.h (the palette's entries).
#pragma once

#include <kevo/filter.h>
#include <kevo/kevo.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bitmap.h"
#include "row_sink.h"

namespace kevo_tool {

// What the host's own callbacks return, from the one table of statuses (kevo.h); the reason
// is in the outcome's hostError.
enum : int32_t {
    HOST_STATUS_OUTPUT_FAILED = KEVO_ERROR_CALLBACK, // the image writer failed
    HOST_STATUS_BAD_ROW = KEVO_ERROR_BAD_STREAM,     // the module handed over a row that does not fit the bitmap
};

struct SaveSettings {
    int32_t xResolution = DEFAULT_RESOLUTION;
    int32_t yResolution = DEFAULT_RESOLUTION;
    int32_t orientation = 0;
};

// fltSave of the whole image, palette entry 0 and 1 the image's colours of bit 0 and bit 1;
// returns its status.
int32_t saveBitmap(const Bitmap& image, const SaveSettings& settings, const std::string& path);

// fltSaveG4 of a page of image.width x image.height from its plain CCITT Group 4 code (0 for
// bit 0), with the image's colours: the file saveBitmap writes of the decoded rows, or
// STATUS_BAD_STREAM for code that is not plain Group 4 (a partial file then).
int32_t saveG4Code(const std::vector<uint8_t>& code, const Bitmap& image, const SaveSettings& settings,
                   const std::string& path);

struct Probe {
    int openError = 0; // errno when the file could not be opened
    bool recognised = false;
    FltFileInfo info{};
};

// Opens the file through the host kernel, asks fltInfo about it and closes it again.
Probe probeFile(const std::string& path);

struct LoadOutcome {
    int32_t status = 0;
    int32_t rowsDelivered = 0;
    bool started = false;      // the sink was started (the palette and shape are known)
    ImageShape shape;
    bool havePalette = false;
    uint8_t palette[8] = {};   // the two colour entries, as the file holds them
    int blackColour = 1;       // the colour index (0 or 1) shown as black
    std::string hostError;     // why a host callback failed
};

// A palette entry (red, green, blue) as "RRGGBB".
std::string hexColour(const uint8_t* entry);

// True when the page's colour shown as black is black and the other white, all a bi-level
// output can show (true without a palette).
bool blackOnWhite(const LoadOutcome& outcome);

// fltLoad into a bitmap of the probed width and height, every row to `sink` (rows are only
// checked when it is null). `height` lets a caller load fewer rows, e.g. 0 to read the palette.
LoadOutcome loadFile(const std::string& path, const FltFileInfo& info, RowSink* sink, int32_t height);

// fltLoadG4 of the probed page: its CCITT Group 4 code, with 0 for colour 0 and 1 for colour 1
// (not the colour shown as black), into *code. The outcome's status, rowsDelivered (the rows
// coded before a failure) and hostError only: the caller has the shape and the palette from a
// load of no rows.
LoadOutcome loadG4Code(const std::string& path, const FltFileInfo& info, std::vector<uint8_t>* code);

// The words for a status of fltSave, fltLoad or of a host callback.
std::string describeStatus(int32_t status, const std::string& hostError);

// The words for a failed load of a `height`-row file, with the row where it stopped (counted
// from 1).
std::string describeLoadFailure(const LoadOutcome& outcome, int32_t height);

// Why a probed file cannot be decoded, or nothing when it can.
std::optional<std::string> undecodable(const Probe& probe);

} // namespace kevo_tool
