// kevo decode's work: a KEVO file in, PBM, TIFF (CCITT G4) or PNG out.
#include <cctype>

#include "convert.h"
#include "digest.h"
#include "filter_host.h"
#include "tiff_io.h"
#include "input_bytes.h"
#include "output_file.h"
#include "output_folders.h"

namespace kevo_tool {
namespace {

// What the output cannot say about the page: its orientation (but in TIFF), and colours other
// than black and white (but in PNG, which has them as its palette).
void noteDroppedData(ImageFormat format, const LoadOutcome& outcome, JobResult& result) {
    if (!outcome.started) return;
    std::string name = formatName(format);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (outcome.shape.orientation != 0 && format != ImageFormat::Tiff)
        result.warnings.push_back("the page is stored bottom-up (orientation 2), which " + name +
                                  " cannot record; its rows are written as stored");
    if (!blackOnWhite(outcome) && format != ImageFormat::Png)
        result.warnings.push_back("the page's colours #" + hexColour(outcome.palette) + " and #" +
                                  hexColour(outcome.palette + 4) + " become black and white (the " + name +
                                  " output is black and white)");
}

// After a load that stopped early: the rows it did not deliver, all colour 0.
void fillRemainingRows(RowSink& sink, const LoadOutcome& outcome, const Probe& probe) {
    if (!outcome.started) {
        const FltFileInfo& info = probe.info;
        if (!sink.start({info.width, info.height, info.xResolution, info.yResolution, info.orientation != 0 ? 2 : 0}))
            throw ToolError(sink.error());
    }
    // The sink takes 1 for black: colour 0 is black only when the palette says so.
    const bool colour0IsBlack = outcome.started && outcome.blackColour == 0;
    std::vector<uint8_t> row(Bitmap::rowBytesFor(probe.info.width) + 1, colour0IsBlack ? 0xFF : 0x00);
    for (int32_t y = outcome.rowsDelivered; y < probe.info.height; ++y)
        if (!sink.writeRow(row.data())) throw ToolError(sink.error());
    if (!sink.finish()) throw ToolError(sink.error());
}

// What the rows of a load that stopped early are worth: only a truncation leaves exact rows; an
// arithmetic-coded stream is wrong from a damaged byte on, and the damage shows only later.
std::string rowsClaim(const LoadOutcome& outcome) {
    const std::string rows = std::to_string(outcome.rowsDelivered) + (outcome.rowsDelivered == 1 ? " row" : " rows");
    if (outcome.status == STATUS_FILE_READ) return rows + " exact";
    return rows + " decoded before the damage was found; rows before it may be wrong too";
}

// A TIFF output's page without pixels: the module writes the page's Group 4 code from its
// modes, and it goes into the file as it is.
struct TranscodedPage {
    ImageShape shape;
    std::vector<uint8_t> code;
    bool zeroIsBlack = false; // colour 0 is the darker
};

// Nothing when the page is damaged and the caller salvages it through the decoder's rows;
// throws ToolError for any other failure.
std::optional<TranscodedPage> transcodedPage(const std::string& input, const Probe& probe, bool salvage,
                                             JobResult& result) {
    const LoadOutcome palette = loadFile(input, probe.info, nullptr, 0);
    TranscodedPage page;
    const LoadOutcome outcome = palette.status == STATUS_OK ? loadG4Code(input, probe.info, &page.code) : palette;
    if (outcome.status != STATUS_OK) {
        const bool damaged = outcome.status == STATUS_FILE_READ || outcome.status == STATUS_BAD_STREAM;
        if (damaged && salvage) return std::nullopt;
        if (damaged) {
            result.rowsDecoded = outcome.rowsDelivered;
            result.rowsExact = outcome.status == STATUS_FILE_READ;
        }
        throw ToolError(describeLoadFailure(outcome, probe.info.height));
    }
    noteDroppedData(ImageFormat::Tiff, palette, result);
    const FltFileInfo& info = probe.info;
    page.shape = {info.width, info.height, info.xResolution, info.yResolution, info.orientation != 0 ? 2 : 0};
    page.zeroIsBlack = palette.havePalette && palette.blackColour == 0;
    return page;
}

} // namespace

std::optional<ImageFormat> imageFormatOf(std::optional<FileFormat> format) {
    if (format == FileFormat::Pbm) return ImageFormat::Pbm;
    if (format == FileFormat::Tiff) return ImageFormat::Tiff;
    if (format == FileFormat::Png) return ImageFormat::Png;
    return std::nullopt;
}

JobResult decodeFile(const Job& job, ImageFormat format, const DecodeSettings& settings, Durability sync) {
    return guardedJob(job, [&](JobResult& result) {
        checkInputAndOutput(job.input, job.output);
        const FileStamp before = job.input == "-" ? FileStamp{} : stampOf(job.input);
        const InputFile input(job.input);
        describeFile(input.path(), result.inputBytes, result.inputSha256);
        const Probe probe = probeFile(input.path());
        if (auto why = undecodable(probe)) throw ToolError(*why);
        result.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};

        result.file = displayName(job.output, true);
        const OutputFolders folders(job.outputRoot, job.output);
        OutputFile output(job.output, {sync, format == ImageFormat::Tiff});
        result.file = displayName(job.input, false);
        if (format == ImageFormat::Tiff && probe.info.width > 0 && probe.info.height > 0) {
            if (auto page = transcodedPage(input.path(), probe, settings.salvage, result)) {
                requireUnchanged(before, job.input);
                result.file = displayName(job.output, true);
                writeG4Tiff(output.path(), page->shape, page->code, page->zeroIsBlack);
                describeFile(output.path(), result.outputBytes, result.outputSha256);
                result.staged = output.commit();
                return;
            }
        }
        const auto sink = makeSink(format, output.path());
        const LoadOutcome outcome = loadFile(input.path(), probe.info, sink.get(), probe.info.height);
        requireUnchanged(before, job.input);
        noteDroppedData(format, outcome, result);
        if (outcome.status != STATUS_OK) {
            const bool damaged = outcome.status == STATUS_FILE_READ || outcome.status == STATUS_BAD_STREAM;
            if (!damaged) {
                if (outcome.status == HOST_STATUS_OUTPUT_FAILED || outcome.status == STATUS_FILE_WRITE)
                    result.file = displayName(job.output, true);
                throw ToolError(describeLoadFailure(outcome, probe.info.height));
            }
            result.rowsDecoded = outcome.rowsDelivered;
            result.rowsExact = outcome.status == STATUS_FILE_READ;
            if (!settings.salvage) throw ToolError(describeLoadFailure(outcome, probe.info.height));
            result.file = displayName(job.output, true);
            fillRemainingRows(*sink, outcome, probe);
            describeFile(output.path(), result.outputBytes, result.outputSha256);
            result.staged = output.commit();
            result.file = displayName(job.input, false);
            throw ToolError(describeLoadFailure(outcome, probe.info.height) + "; " + rowsClaim(outcome) +
                            "; salvaged into " + displayName(job.output, true) + ", the rest filled with colour 0");
        }
        describeFile(output.path(), result.outputBytes, result.outputSha256);
        result.file = displayName(job.output, true);
        result.staged = output.commit();
    });
}

// A skipped job's line: what the existing output holds, as a run that wrote it would have said.
bool describeExistingImage(const Job& job, JobResult& result) {
    try {
        const InputBytes existing = readInput(job.output);
        const Bitmap image = readImage(existing.source(), {});
        result.shape = ImageShape{image.width, image.height, image.xResolution.value_or(0), image.yResolution.value_or(0)};
    } catch (const ToolError& error) {
        result.warnings.push_back(std::string("the existing output cannot be read (") + error.what() + "); made again");
        return false;
    }
    describeFile(job.input, result.inputBytes, result.inputSha256);
    describeFile(job.output, result.outputBytes, result.outputSha256);
    // A PBM records no resolution: the line gives the input's, as a written one does.
    const Probe probe = probeFile(job.input);
    if (!probe.recognised) return true;
    if (result.shape->xResolution == 0 && result.shape->yResolution == 0) {
        result.shape->xResolution = probe.info.xResolution;
        result.shape->yResolution = probe.info.yResolution;
    }
    if (probe.info.width != result.shape->width || probe.info.height != result.shape->height)
        result.warnings.push_back("the existing output is " + std::to_string(result.shape->width) + " x " +
                                  std::to_string(result.shape->height) + " pixels, the input " +
                                  std::to_string(probe.info.width) + " x " + std::to_string(probe.info.height));
    return true;
}

} // namespace kevo_tool
