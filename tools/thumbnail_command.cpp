// kevo thumbnail: a KEVO page as a small grey PNG, for file managers and their thumbnailers.
#include <cstdio>
#include <new>

#include "batch.h"
#include "commands.h"
#include "filter_host.h"
#include "options.h"
#include "output_file.h"
#include "png_io.h"
#include "thumbnail_scaler.h"

namespace kevo_tool {
namespace {

// Makes a small grey PNG from one KEVO page. thumbnailCommand reads the options and turns
// exceptions into messages and exit statuses; thumbnailOne probes the input, lets the decoder feed
// its rows to a ThumbnailScaler, and writes the scaled picture. The output is opened only after
// the page has decoded and is committed last.
constexpr const char* USAGE = R"(Usage: kevo thumbnail [OPTION]... INPUT OUTPUT
Write a grey PNG of the KEVO page INPUT that fits in SIZE x SIZE pixels, its aspect kept: each
pixel is the share of its area that black covers. A page stored bottom-up is turned upright; a
page smaller than SIZE keeps its size. '-' is standard input or output.

  -s, --size=SIZE   the longer side at most (1-4096, default 128)
  -q, --quiet       say nothing on standard error, only set the exit status
  -h, --help        show this help
)";

// This default and the limit below are also spelled out in USAGE, so a change here needs one
// there.
constexpr long DEFAULT_SIZE = 128;
constexpr long LARGEST_SIZE = 4096;

void thumbnailOne(const std::string& inputName, const std::string& outputName, int32_t size) {
    checkInputAndOutput(inputName, outputName);
    const InputFile input(inputName);
    const Probe probe = probeFile(input.path());
    // Asked before decoding, so a page that cannot be decoded fails with its own reason.
    if (auto why = undecodable(probe)) throw ToolError(*why);
    ThumbnailScaler scaler(size, probe.info.orientation != 0);
    // The scaler takes the rows as they are decoded, with the height from the probe as the number
    // of rows to load.
    const LoadOutcome outcome = loadFile(input.path(), probe.info, &scaler, probe.info.height);
    // Any other status ends the run here, before an output file exists, so a page that fails to
    // load produces no thumbnail.
    if (outcome.status != STATUS_OK) throw ToolError(describeLoadFailure(outcome, probe.info.height));
    // A thumbnail is made again when it is lost: it is renamed into place whole, but not synced.
    OutputFile output(outputName, {false, false});
    writeGreyPng(scaler.image(), output.path());
    // Reached only when the PNG was written completely, since writeGreyPng throws on failure.
    output.commit();
}

} // namespace

int thumbnailCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    int32_t size = DEFAULT_SIZE;
    try {
        options = parseOptions(args, {{"size", 's', true}, {"quiet", 'q', false}, {"help", 'h', false}});
        // Handled before the operands are counted, so --help works without INPUT and OUTPUT.
        if (options.has("help")) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        // Without --size the default stays. The range of 1 to 4096 makes the narrowing cast
        // lossless.
        if (const auto asked = options.integer("size", 1, LARGEST_SIZE)) size = static_cast<int32_t>(*asked);
        if (options.operands().size() != 2) throw UsageError("give one INPUT and one OUTPUT");
    } catch (const UsageError& error) {
        return usageFailure("thumbnail", error.what());
    }
    const std::string& input = options.operands()[0];
    const std::string& output = options.operands()[1];
    if (refusesTerminal(output)) return EXIT_USAGE;
    try {
        thumbnailOne(input, output, size);
    } catch (const ToolError& error) {
        // --quiet drops the message only; the exit status still tells of the failure.
        if (!options.has("quiet")) reportError(displayName(input, false), error.what());
        return EXIT_FAILED;
    } catch (const std::bad_alloc&) {
        if (!options.has("quiet")) reportError(displayName(input, false), "out of memory");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace kevo_tool
