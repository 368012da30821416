// kevo info: one line about each file, as text or as JSON.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kevo/kevo.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "batch.h"
#include "commands.h"
#include "conversions.h"
#include "filter_host.h"
#include "options.h"
#include "output_file.h"
#include "report.h"
#include "text.h"

namespace kevo_tool {
namespace {

// Describes each input in turn, one line a file on standard output, as text or JSON. The figures
// come from two calls to the filter host: a probe for the header fields, then a load of zero rows
// for the palette. Whatever stops a description is thrown as ToolError inside describe, which
// reports it and returns false, so the loop goes on to the next file and the exit status remembers
// the failure. Usage mistakes end the command before any file is described.
constexpr const char* USAGE = R"(Usage: kevo info [OPTION]... FILE...
Describe KEVO files, one line each: format, width x height, bits per pixel, resolution,
orientation, palette (and which entry is black), compressed size and bits per pixel.
'-' is standard input (of which the first MiB is read: a longer stream's size is not told).
The exit status is 1 when a file cannot be read, is not a KEVO file, or has no image data.

      --json             one JSON object a line instead, failures included
  -r, --recursive        take the .kevo files below folders among the FILEs
      --files-from=LIST  take the files named in LIST, one a line ('-': standard input)
  -0, --null             the names in LIST end with NUL, not newline
  -q, --quiet            say nothing on standard error, only set the exit status
  -h, --help             show this help
)";


struct InfoSettings {
    bool json = false;
    bool quiet = false;
};

// Standard input is described from its first bytes; the header and the start of the data are
// all that is read.
constexpr uint64_t STANDARD_INPUT_LIMIT = 1 << 20;
// The dividing line of the size checks in describe: fewer bytes mean a header cut short, exactly
// this many a header with nothing after it.
constexpr uint64_t HEADER_BYTES = 28;

// The JSON object's "file" (and "fileRaw" with its bytes when the name is not UTF-8).
nlohmann::ordered_json fileFields(const std::string& name, const std::string& shown) {
    nlohmann::ordered_json fields = {{"file", shown}};
    // A JSON string holds Unicode text, so a name in another encoding is added as base64 of its
    // bytes, from which a script can get the exact name back.
    if (!isUtf8(name)) fields["fileRaw"] = base64Encode(name);
    return fields;
}

// In JSON mode the failure is a line on standard output even with --quiet, so a script finds an
// object for every input. In text mode it goes to standard error, and --quiet drops it.
void fail(const std::string& name, const std::string& shown, const std::string& message, const InfoSettings& settings) {
    if (settings.json) {
        nlohmann::ordered_json line = fileFields(name, shown);
        line["status"] = "failed";
        line["message"] = message;
        std::fputs(jsonLine(line).c_str(), stdout);
    } else if (!settings.quiet) {
        // Pushes out the lines of earlier files first, so that the error appears after them when
        // both streams end up in the same place.
        std::fflush(stdout);
        reportError(shown, message);
    }
}

// True when the file begins as a KEVO file does (the probe needs more bytes than the magic).
bool beginsAsKevo(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t head[KEVO_MAGIC_SIZE] = {};
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    // The length is compared first, so a file shorter than the magic is never judged by the zeros
    // that fill the rest of the buffer.
    return got == static_cast<ssize_t>(sizeof head) && kevoHasMagic(head, sizeof head) != 0;
}

// Returns false when the file is not described.
bool describe(const std::string& name, const InfoSettings& settings) {
    const std::string shown = displayName(name, false);
    try {
        refuseDirectory(name);
        // The steps below open the input by path, more than once, so standard input has to be
        // reachable by a path too.
        const InputFile input(name, STANDARD_INPUT_LIMIT);
        const Probe probe = probeFile(input.path());
        if (probe.openError != 0) throw ToolError("cannot open: " + systemError(probe.openError));
        struct stat file{};
        // A failed stat counts as 0 bytes, which ends in one of the errors below rather than in a
        // description with a wrong size.
        const uint64_t bytes = ::stat(input.path().c_str(), &file) == 0 ? static_cast<uint64_t>(file.st_size) : 0;
        // The probe does not recognise a file that is too short for it. A 10-byte file that starts
        // with the magic therefore passes here and gets the more exact message about its header,
        // while 10 bytes of anything else are no KEVO file.
        if (!probe.recognised && !(bytes < HEADER_BYTES && beginsAsKevo(input.path())))
            throw ToolError("not a KEVO file");
        const FltFileInfo& info = probe.info;
        // With a 28-byte header, 27 bytes stop here, 28 stop at the next check and 29 go on.
        if (bytes < HEADER_BYTES)
            throw ToolError("the header is cut short (" + std::to_string(bytes) + " of " + std::to_string(HEADER_BYTES) +
                            " bytes)");
        if (bytes == HEADER_BYTES) throw ToolError("no image data (the file ends after its header)");
        // Checked before loadFile is handed these header values.
        if (info.width > MAX_WIDTH)
            throw ToolError("the header's width of " + std::to_string(info.width) + " is out of range (at most " +
                            std::to_string(MAX_WIDTH) + " pixels)");
        // When the input was cut, the byte count is just a lower bound. JSON then gives null for
        // the size and the density; text says "more than" and prints "-" for the density.
        const bool sizeKnown = !input.cut();
        // A load of no rows stores the palette without decoding anything.
        const LoadOutcome header = loadFile(input.path(), info, nullptr, 0);
        // An unreadable palette does not fail the file: the line is still printed, with null or
        // "palette unreadable" in its place.
        const bool havePalette = header.status == STATUS_OK && header.havePalette;
        // Multiplied as doubles, since width times height can exceed 32 bits. A page of 1000 x 800
        // stored in 20000 bytes gives 8 * 20000 / 800000 = 0.2 bits a pixel; a page without pixels
        // gives 0 instead of a division by zero.
        const double pixels = static_cast<double>(info.width) * static_cast<double>(info.height);
        const double density = pixels > 0 ? 8.0 * static_cast<double>(bytes) / pixels : 0;
        if (settings.json) {
            nlohmann::ordered_json line = fileFields(name, shown);
            // The palette keys start as null, so they are present in every "ok" line and keep
            // their place in the order when they are filled in below.
            line.update(nlohmann::ordered_json{
                {"status", "ok"},
                {"format", info.formatName},
                {"width", info.width},
                {"height", info.height},
                {"bitsPerPixel", info.bitsPerPixel},
                {"xResolution", info.xResolution},
                {"yResolution", info.yResolution},
                {"orientation", info.orientation},
                {"palette", nullptr},
                {"blackColour", nullptr},
                {"bytes", sizeKnown ? nlohmann::ordered_json(bytes) : nlohmann::ordered_json()},
                {"bitsPerPixelStored",
                 pixels > 0 && sizeKnown ? nlohmann::ordered_json(density) : nlohmann::ordered_json()},
            });
            if (havePalette) {
                // The entries lie four bytes apart, though hexColour shows three of them, hence
                // the step of 4 to the second colour.
                line["palette"] = {hexColour(header.palette), hexColour(header.palette + 4)};
                line["blackColour"] = header.blackColour;
            }
            std::fputs(jsonLine(line).c_str(), stdout);
            return true;
        }
        std::string palette = "palette unreadable";
        if (havePalette)
            palette = "palette " + hexColour(header.palette) + "/" + hexColour(header.palette + 4) + " (" +
                      std::to_string(header.blackColour) + " is black)";
        char stored[32] = "-";
        if (pixels > 0 && sizeKnown) std::snprintf(stored, sizeof stored, "%.4f", density);
        const std::string size = sizeKnown ? std::to_string(bytes) + " bytes" : "more than " + std::to_string(bytes) + " bytes";
        std::printf("%s: %s, %d x %d, %d bpp, %d x %d dpi, orientation %d, %s, %s, %s bits/pixel\n",
                    forTerminal(shown, STDOUT_FILENO).c_str(), info.formatName, info.width, info.height, info.bitsPerPixel, info.xResolution,
                    info.yResolution, info.orientation, palette.c_str(), size.c_str(), stored);
        return true;
    } catch (const ToolError& error) {
        fail(name, shown, error.what(), settings);
        return false;
    }
}

} // namespace

int infoCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    std::vector<InputName> inputs;
    InfoSettings settings;
    try {
        auto specs = commonOptions();
        specs.push_back({"json", 0, false});
        options = parseOptions(args, specs);
        // Answered before the inputs are gathered, so --help works without naming a file.
        if (options.has("help")) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        settings.json = options.has("json");
        settings.quiet = options.has("quiet");
        // The extension filters what is found below folders; a file named directly is taken
        // whatever it is called.
        inputs = gatherInputs(options.operands(), commonSettings(options, {".kevo"}).selection);
        if (inputs.empty()) throw UsageError("no files given");
    } catch (const UsageError& error) {
        return usageFailure("info", error.what());
    }
    bool allDone = true;
    for (const auto& input : inputs) {
        // describe stands left of the && so that it still runs after an earlier file has failed.
        allDone = describe(input.path, settings) && allDone;
        // Flushed after each file, so a program reading from a pipe gets each line as soon as it
        // is ready.
        std::fflush(stdout);
    }
    return allDone ? EXIT_OK : EXIT_FAILED;
}

} // namespace kevo_tool
