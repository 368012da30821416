// kevo info: one line about each file.
#include <sys/stat.h>

#include <cstdio>

#include "batch.h"
#include "commands.h"
#include "filter_host.h"
#include "options.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

constexpr const char* kUsage = R"(Usage: kevo info FILE...
Describe KEVO files, one line each: format, width x height, bits per pixel, resolution,
orientation, palette (and which entry is black), compressed size and bits per pixel.
'-' is standard input. The exit status is 1 when a file cannot be read or is not a KEVO file.

      --help   show this help
)";

std::string hexColour(const uint8_t* entry) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", entry[0], entry[1], entry[2]);
    return text;
}

// Returns false when the file is not described.
bool describe(const std::string& name) {
    const std::string shown = displayName(name, false);
    try {
        const InputFile input(name);
        const Probe probe = probeFile(input.path());
        if (probe.openError != 0) {
            reportError(shown, "cannot open: " + systemError(probe.openError));
            return false;
        }
        if (!probe.recognised) {
            std::printf("%s: not a KEVO file\n", shown.c_str());
            return false;
        }
        const FltFileInfo& info = probe.info;
        struct stat file{};
        const uint64_t bytes = ::stat(input.path().c_str(), &file) == 0 ? static_cast<uint64_t>(file.st_size) : 0;
        // A load of no rows stores the palette without decoding anything.
        const LoadOutcome header = loadFile(input.path(), info, nullptr, 0);
        std::string palette = "palette unreadable";
        if (header.status == STATUS_OK && header.havePalette)
            palette = "palette " + hexColour(header.palette) + "/" + hexColour(header.palette + 4) + " (" +
                      std::to_string(header.blackColour) + " is black)";
        const double pixels = static_cast<double>(info.width) * static_cast<double>(info.height);
        char density[32] = "-";
        if (pixels > 0) std::snprintf(density, sizeof density, "%.4f", 8.0 * static_cast<double>(bytes) / pixels);
        std::printf("%s: %s, %d x %d, %d bpp, %d x %d dpi, orientation %d, %s, %llu bytes, %s bits/pixel\n",
                    shown.c_str(), info.formatName, info.width, info.height, info.bitsPerPixel, info.xResolution,
                    info.yResolution, info.orientation, palette.c_str(), static_cast<unsigned long long>(bytes),
                    density);
        return true;
    } catch (const ToolError& error) {
        reportError(shown, error.what());
        return false;
    }
}

} // namespace

int infoCommand(const std::vector<std::string>& args) { return forEachFile("info", args, kUsage, describe); }

} // namespace kevo_tool
