// The engine's interface: one input into one output, with the settings of `kevo encode` and
// `kevo decode`, and the facts of its report line back. Every front end (the tool's commands,
// the Python extension) converts through `convert`, so each gets the same bytes, rules and words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "format_names.h"
#include "image_reader.h"
#include "job.h"
#include "output_file.h"
#include "row_sink.h"

namespace kevo_tool {

// What an output of `kevo encode` may take from the settings rather than from the input.
struct EncodeSettings {
    ReadSettings read;                                // --page (1 when not given), --threshold
    bool pageGiven = false;                           // --page was given: a multi-page TIFF is taken
    std::optional<int32_t> xResolution, yResolution;  // --xres, --yres
    std::optional<int32_t> defaultX, defaultY;        // --default-dpi
    std::optional<int32_t> orientation;               // --orientation, else the input's
    bool allPages = false;                            // --all-pages (the jobs are everyPage's)
    bool formatGiven = false;                         // --format kevo: any output name is taken
};

class OcrEngines;

struct DecodeSettings {
    std::optional<ImageFormat> format; // --format, else the output's name (PBM for a stream)
    bool pdf = false;                  // --format pdf: a PDF of one page, whatever the output's name
    bool salvage = false;              // --salvage
    // A PDF output's: --title, and --ocr with --text (recognitionFor), its text layer and sidecar.
    std::optional<std::string> title;
    std::shared_ptr<OcrEngines> ocr;
};

struct ConversionSettings {
    bool encode = true;        // KEVO out (encode), else KEVO in (decode)
    EncodeSettings encoding;
    DecodeSettings decoding;
    bool sync = true;          // not --no-sync
    bool groupSync = false;    // with sync: the result carries its output staged, to be made durable in a group
    bool skipExisting = false; // --skip-existing: an output that exists, and reads back whole, is left alone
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

// The decoded image format of a file format (PBM, TIFF, PNG); nothing for KEVO, PDF or none.
std::optional<ImageFormat> imageFormatOf(std::optional<FileFormat> format);

// Throws UsageError unless `format` (--format of encode) is absent or kevo.
void requireEncodeFormat(const std::optional<std::string>& format);
// Throws UsageError when an encode would write KEVO bytes to a file named for another image
// format (x.png), unless --format kevo is given.
void requireKevoName(const std::string& output, const EncodeSettings& settings);

// The settings of a conversion that change its output, for its report line (null where not
// given): encode's format, threshold, defaultDpi, page, allPages, xres, yres and orientation;
// decode's format (the output's, by --format or by name).
nlohmann::ordered_json settingsOf(const Job& job, const ConversionSettings& settings);

// Throws UsageError when a decode would write an output that is a file (not a stream, device
// or FIFO) whose name names no format and none is asked for, so that x.jpg never holds PBM.
void requireKnownFormat(const std::string& output, const DecodeSettings& settings);

// Whether a decode to `output` writes a PDF of one page: --format pdf, or the name .pdf.
bool decodesToPdf(const std::string& output, const DecodeSettings& settings);

// The recognition that --ocr LANG[+LANG] and --text FORMAT ask for of a decode (`pdf`: its
// outputs are PDF; `output` "-" for standard output, empty for a batch's), or none; loads one
// recogniser. Throws UsageError for text without languages, a non-PDF output, a build without
// recognition (in words that say how to get it), an unknown format or language.
std::shared_ptr<OcrEngines> recognitionFor(const std::optional<std::string>& languages,
                                           const std::optional<std::string>& text, bool pdf, const std::string& output);

// Throws UsageError for the settings of a decode to `output` that the tool refuses before
// anything is touched: a name of no known format (requireKnownFormat), --ocr or --title without
// a PDF output, --salvage with PDF.
void requireDecodeSettings(const std::string& output, const DecodeSettings& settings);

// Every file a job writes: its output and, for a PDF with --text, the sidecar beside it. Each is
// kept from the job's input and from a run's list of names as its output is.
std::vector<std::string> outputFilesOf(const Job& job, const ConversionSettings& settings);

// The work of one job in each direction (convert's, without the skip and the clock).
JobResult encodeFile(const Job& job, const EncodeSettings& settings, Durability sync);
JobResult decodeFile(const Job& job, ImageFormat format, const DecodeSettings& settings, Durability sync);
// A decode into a PDF of one page, with its text layer and sidecar when recognition is asked for:
// what it found as the result's ocrWords and ocrConfidence, a page without words warned.
JobResult decodePdfFile(const Job& job, const DecodeSettings& settings, Durability sync);
// A skipped job's line: what the existing output holds, as a run that wrote it would have said.
// False when the output does not read back whole (cut short, damaged, empty, of another kind),
// its reason in the result's warnings: no finished job, and it is made again.
bool describeExistingKevo(const Job& job, JobResult& result);
bool describeExistingImage(const Job& job, JobResult& result);
// A PDF reads back whole when it parses without repair as one page of one image; with --ocr it
// has a text layer, with --text its sidecar is there.
bool describeExistingPdf(const Job& job, const DecodeSettings& settings, JobResult& result);

} // namespace kevo_tool
