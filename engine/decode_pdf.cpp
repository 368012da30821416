// kevo decode's work into a PDF of one page: the page's code as the PDF's image, with recognition
// its words as a text layer and the sidecar beside it; the settings that go with it, and what an
// existing PDF must hold to be left alone.
#include "convert.h"

#include <sys/stat.h>

#include "digest.h"
#include "document_file.h"
#include "document_formats.h"
#include "filter_host.h"
#include "output_file.h"
#include "output_folders.h"

namespace kevo_tool {
namespace {
constexpr const char* ocrWritesPdf = "--ocr writes PDF: -o DOCUMENT.pdf, OUTPUT.pdf, or -f pdf with -d";
} // namespace

bool decodesToPdf(const std::string& output, const DecodeSettings& settings) {
    return settings.pdf || (!settings.format && formatOfName(output) == FileFormat::Pdf);
}

std::shared_ptr<OcrEngines> recognitionFor(const std::optional<std::string>& languages,
                                           const std::optional<std::string>& text, bool pdf, const std::string& output) {
    if (!languages) {
        if (text) throw UsageError("--text goes with --ocr");
        return nullptr;
    }
    if (!pdf) throw UsageError(ocrWritesPdf);
    if (!ocrBuiltIn()) throw UsageError(ocrMissingWords());
    const TextFormat format = text ? textFormatNamed(*text) : TextFormat::None;
    if (format != TextFormat::None && output == "-") throw UsageError("--text needs a named document, not '-'");
    if (languages->empty()) throw UsageError("--ocr needs a language (e.g. eng)");
    return std::make_shared<OcrEngines>(*languages, format);
}

void requireDecodeSettings(const std::string& output, const DecodeSettings& settings) {
    if (!decodesToPdf(output, settings)) {
        if (settings.ocr) throw UsageError(ocrWritesPdf);
        if (settings.title) throw UsageError("--title goes with -o DOCUMENT or PDF outputs");
        requireKnownFormat(output, settings);
        return;
    }
    if (settings.salvage) throw UsageError("--salvage does not go with PDF outputs");
}

namespace {

DocumentOptions pdfOptions(const DecodeSettings& settings, bool sync) {
    // One page a job: the batch runs jobs side by side; the job's warnings go into its result.
    return DocumentOptions{DocumentFormat::Pdf, settings.title, 1, sync, false, settings.ocr};
}

std::string pdfSidecar(const std::string& output, const DecodeSettings& settings) {
    return sidecarOf(output, pdfOptions(settings, false));
}

} // namespace

std::vector<std::string> outputFilesOf(const Job& job, const ConversionSettings& settings) {
    std::vector<std::string> files{job.output};
    if (!settings.encode && !job.output.empty() && decodesToPdf(job.output, settings.decoding)) {
        const std::string sidecar = pdfSidecar(job.output, settings.decoding);
        if (!sidecar.empty()) files.push_back(sidecar);
    }
    return files;
}

JobResult decodePdfFile(const Job& job, const DecodeSettings& settings, Durability sync) {
    return guardedJob(job, [&](JobResult& facts) {
        checkInputAndOutput(job.input, job.output);
        describeFile(job.input, facts.inputBytes, facts.inputSha256);
        const Probe probe = probeFile(job.input);
        if (auto why = undecodable(probe)) throw ToolError(*why);
        facts.shape = ImageShape{probe.info.width, probe.info.height, probe.info.xResolution, probe.info.yResolution};
        const OutputFolders folders(job.outputRoot, job.output);
        DocumentEvents events;
        events.warn = [&facts](size_t, const std::string& words) { facts.warnings.push_back(words); };
        const WrittenPages written =
            writeDocumentFile({job.input}, job.output, pdfOptions(settings, sync != Durability::None), events);
        if (!written.failed.empty()) throw ToolError(written.failed.front().error);
        if (!written.found.empty()) {
            facts.ocrWords = written.found.front().words;
            facts.ocrConfidence = written.found.front().confidence;
        }
        describeFile(job.output, facts.outputBytes, facts.outputSha256);
    });
}

bool describeExistingPdf(const Job& job, const DecodeSettings& settings, JobResult& result) {
    PdfPageFound found;
    try {
        found = readOnePagePdf(job.output);
        if (settings.ocr && !found.textLayer) throw ToolError("it has no text layer");
        const std::string sidecar = pdfSidecar(job.output, settings);
        struct stat there{};
        if (!sidecar.empty() && (::stat(sidecar.c_str(), &there) != 0 || !S_ISREG(there.st_mode)))
            throw ToolError("its sidecar " + displayName(sidecar, true) + " is missing");
    } catch (const ToolError& error) {
        result.warnings.push_back(std::string("the existing output cannot be read (") + error.what() + "); made again");
        return false;
    }
    describeFile(job.input, result.inputBytes, result.inputSha256);
    describeFile(job.output, result.outputBytes, result.outputSha256);
    result.shape = ImageShape{found.width, found.height, 0, 0};
    // The page's resolution is the input's, as a written one gives it.
    const Probe probe = probeFile(job.input);
    if (!probe.recognised) return true;
    result.shape->xResolution = probe.info.xResolution;
    result.shape->yResolution = probe.info.yResolution;
    if (probe.info.width != found.width || probe.info.height != found.height)
        result.warnings.push_back("the existing output is " + std::to_string(found.width) + " x " +
                                  std::to_string(found.height) + " pixels, the input " +
                                  std::to_string(probe.info.width) + " x " + std::to_string(probe.info.height));
    return true;
}

} // namespace kevo_tool
