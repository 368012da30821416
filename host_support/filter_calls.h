// The module's entry points as every host of this project calls them: the records filled
// in one place, and the save's callbacks over a row source. The C API, the tool and the
// benchmarks use these; the tests' hosts, which check the module's every promise, have their own.
#pragma once

#include <kevo/filter.h>

#include <cstddef>
#include <cstdint>

namespace kevo_host {

// The read buffer a load asks for. The module reads the file in blocks of this size; a load
// with a read buffer of 0 bytes finds nothing to read and reports a truncated file.
inline constexpr uint32_t READ_BUFFER_SIZE = 64 * 1024;

// Opens `name` through the host kernel and asks fltInfo about it. Returns 1 when the file is
// recognised (`info` filled), 0 when it is not, STATUS_FILE_OPEN when it cannot be opened. When it
// is not recognised, up to `firstSize` of its first bytes go to `first` and *firstRead tells how
// many were read (-1 for a read that failed), so that the caller can say why.
int32_t probe(const char* name, FltFileInfo& info, uint8_t* first = nullptr, int32_t firstSize = 0,
              int32_t* firstRead = nullptr);

// fltLoad of `bitmap->height` rows of `bitmap->width` pixels from `name`, every RunList to `putRow`
// with `userData`.
int32_t load(const char* name, FltBitmap& bitmap, FltPutRow putRow, void* userData,
             uint32_t readBufferSize = READ_BUFFER_SIZE);

// fltLoadG4 of `height` rows of `width` pixels from `name`: the rows' CCITT Group 4 code to
// `putCode` with `userData`, in blocks; *rowsDone and *fallbackRows (may be null) get the
// request's counts.
int32_t loadG4(const char* name, int32_t width, int32_t height, FltPutCode putCode, void* userData,
               int32_t* rowsDone = nullptr, int32_t* fallbackRows = nullptr,
               uint32_t readBufferSize = READ_BUFFER_SIZE);

// Where a save's rows come from. `fill` writes row `row` (counted from 0) into `buffer`,
// (width + 7) / 8 bytes, and returns STATUS_OK or a status that ends the save; the bits after
// the last pixel are cleared afterwards, so whatever it leaves there never reaches the file.
struct SaveRows {
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t orientation = 0;
    uint8_t colours[2][3] = {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}}; // red, green, blue
    uint8_t* buffer = nullptr; // the caller's block of at least (width + 7) / 8 bytes
    int32_t (*fill)(void* user, int32_t row, uint8_t* buffer) = nullptr;
    void* user = nullptr;
};

// fltSave of `rows` to `name`; returns its status.
int32_t save(const char* name, const SaveRows& rows);

// fltSaveG4 to `name` of a page of rows.width x rows.height from the CCITT Group 4 code
// `code` (`size` bytes), with rows' resolutions, orientation and colours (its buffer and fill
// are not used); *fallbackRows (may be null) gets the request's count.
int32_t saveG4(const char* name, const SaveRows& rows, const uint8_t* code, size_t size,
               int32_t* fallbackRows = nullptr);

// A packed row's bytes for `width` pixels.
constexpr size_t rowBytesFor(int32_t width) { return (static_cast<size_t>(width) + 7) / 8; }

} // namespace kevo_host
