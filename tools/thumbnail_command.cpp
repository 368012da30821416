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

constexpr const char* USAGE = R"(Usage: kevo thumbnail [OPTION]... INPUT OUTPUT
Write a grey PNG of the KEVO page INPUT that fits in SIZE x SIZE pixels, its aspect kept: each
pixel is the share of its area that black covers. A page stored bottom-up is turned upright; a
page smaller than SIZE keeps its size. '-' is standard input or output.

  -s, --size=SIZE   the longer side at most (1-4096, default 128)
      --max-pixels=N
                    refuse at once, undecoded, a page of more than N pixels (width x
                    height): a thumbnailer runs on every file a folder shows (default
                    150000000, about a second's work at worst)
  -q, --quiet       say nothing on standard error, only set the exit status
  -h, --help        show this help
)";

constexpr long DEFAULT_SIZE = 128;
constexpr long LARGEST_SIZE = 4096;
// The pixels a thumbnail decodes at most by default: an A2 sheet at 600 dpi (139 million) and
// less, some 1.4 s at worst (a page of stripes, every row changing); the largest page the
// format allows has 29999 x 65535, some 18 s of decoding for a file of 118 KB.
constexpr long DEFAULT_MAX_PIXELS = 150000000;
constexpr long LARGEST_MAX_PIXELS = static_cast<long>(MAX_WIDTH) * MAX_HEIGHT;

void thumbnailOne(const std::string& inputName, const std::string& outputName, int32_t size, long maxPixels) {
    checkInputAndOutput(inputName, outputName);
    const InputFile input(inputName);
    const Probe probe = probeFile(input.path());
    if (auto why = undecodable(probe)) throw ToolError(*why);
    if (static_cast<long>(probe.info.width) * probe.info.height > maxPixels)
        throw ToolError("the page has " + std::to_string(probe.info.width) + " x " + std::to_string(probe.info.height) +
                        " pixels, more than a thumbnail decodes (--max-pixels=" + std::to_string(maxPixels) +
                        "); no thumbnail made");
    ThumbnailScaler scaler(size, probe.info.orientation != 0);
    const LoadOutcome outcome = loadFile(input.path(), probe.info, &scaler, probe.info.height);
    if (outcome.status != STATUS_OK) throw ToolError(describeLoadFailure(outcome, probe.info.height));
    // A thumbnail is made again when it is lost: it is renamed into place whole, but not synced.
    OutputFile output(outputName, {Durability::None, false});
    writeGreyPng(scaler.image(), output.path());
    output.commit();
}

} // namespace

int thumbnailCommand(const std::vector<std::string>& args) {
    ParsedOptions options;
    int32_t size = DEFAULT_SIZE;
    long maxPixels = DEFAULT_MAX_PIXELS;
    try {
        options = parseOptions(args, {{"size", 's', true}, {"max-pixels", 0, true}, {"quiet", 'q', false},
                                      {"help", 'h', false}});
        if (options.has("help")) {
            std::fputs(USAGE, stdout);
            return EXIT_OK;
        }
        if (const auto asked = options.integer("size", 1, LARGEST_SIZE)) size = static_cast<int32_t>(*asked);
        if (const auto asked = options.integer("max-pixels", 1, LARGEST_MAX_PIXELS)) maxPixels = *asked;
        if (options.operands().size() != 2) throw UsageError("give one INPUT and one OUTPUT");
    } catch (const UsageError& error) {
        return usageFailure("thumbnail", error.what());
    }
    const std::string& input = options.operands()[0];
    const std::string& output = options.operands()[1];
    if (refusesTerminal(output)) return EXIT_USAGE;
    try {
        thumbnailOne(input, output, size, maxPixels);
    } catch (const ToolError& error) {
        if (!options.has("quiet")) reportError(displayName(input, false), error.what());
        return EXIT_FAILED;
    } catch (const std::bad_alloc&) {
        if (!options.has("quiet")) reportError(displayName(input, false), "out of memory");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace kevo_tool
