// The engine's interface: one input into one output, with the settings of `kevo encode` and
// `kevo decode`, and the facts of its report line back. Every front end (the tool's commands,
// the Python extension) converts through `convert`, so each gets the same bytes, rules and words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image_reader.h"
#include "job.h"
#include "row_sink.h"

namespace kevo_tool {

// What an output of `kevo encode` may take from the settings rather than from the input.
struct EncodeSettings {
    ReadSettings read;                                // --page (1 when not given), --threshold
    bool pageGiven = false;                           // --page was given: a multi-page TIFF is taken
    std::optional<int32_t> xResolution, yResolution;  // --xres, --yres
    std::optional<int32_t> defaultX, defaultY;        // --default-dpi
    std::optional<int32_t> orientation;               // --orientation, else the input's
};

struct DecodeSettings {
    std::optional<ImageFormat> format; // --format, else the output's name (PBM for a stream)
    bool salvage = false;              // --salvage
};

struct ConversionSettings {
    bool encode = true;        // KEVO out (encode), else KEVO in (decode)
    EncodeSettings encoding;
    DecodeSettings decoding;
    bool sync = true;          // not --no-sync
    bool skipExisting = false; // --skip-existing: an output that exists is left alone
};

// Converts job.input into job.output ("-": standard input or output). Never throws: a failure
// is the result's status and words (failureWords), a skipped output's line is filled from what
// it holds. The result's seconds are the conversion's.
JobResult convert(const Job& job, const ConversionSettings& settings);

// The message the tool prints for a failed job, without its "kevo: ": "FILE: what went wrong".
std::string failureWords(const Job& job, const JobResult& result);

// --all-pages: a job for every page of a multi-page input, its output NAME.kevo becoming
// NAME-PAGE.kevo with the page numbers padded to one width, so that name order is page order.
// An input of one page (or one that cannot be read, which its job then reports) keeps its job.
std::vector<Job> everyPage(std::vector<Job> jobs);

// --default-dpi's N or NxM; throws UsageError.
std::pair<int32_t, int32_t> defaultDpi(const std::string& text);

// A decoded format by its name (pbm, tiff or tif, png; in any case), and the one an output's
// extension names.
std::optional<ImageFormat> formatNamed(std::string name);
std::optional<ImageFormat> formatOfName(const std::string& path);
// The extension of the outputs of a format (-d FOLDER).
const char* extensionOf(ImageFormat format);

// Throws UsageError when a decode would write an output that is a file (not a stream, device
// or FIFO) whose name names no format and none is asked for, so that x.jpg never holds PBM.
void requireKnownFormat(const std::string& output, const DecodeSettings& settings);

// The work of one job in each direction (convert's, without the skip and the clock).
JobResult encodeFile(const Job& job, const EncodeSettings& settings, bool sync);
JobResult decodeFile(const Job& job, ImageFormat format, const DecodeSettings& settings, bool sync);
// A skipped job's line: what the existing output holds, as a run that wrote it would have said.
void describeExistingKevo(const Job& job, JobResult& result);
void describeExistingImage(const Job& job, JobResult& result);

} // namespace kevo_tool
