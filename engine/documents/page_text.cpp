// Text sidecars of recognised pages: plain text, hOCR (the recogniser's own page divisions in an
// XHTML document) and ALTO XML version 4 written from the word boxes.
#include "page_text.h"

#include <cstdio>

#include "errors.h"
#include "format_names.h"

namespace kevo_tool {
namespace {

std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string boxAttributes(const TextBox& box) {
    return " HPOS=\"" + std::to_string(box.left) + "\" VPOS=\"" + std::to_string(box.top) + "\" WIDTH=\"" +
           std::to_string(box.right - box.left) + "\" HEIGHT=\"" + std::to_string(box.bottom - box.top) + "\"";
}

std::string hocrDocument(const std::vector<const PageText*>& pages, const std::string& title) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
                      "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
                      " <head>\n  <title>" + escaped(title) + "</title>\n"
                      "  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
                      "  <meta name='ocr-system' content='tesseract' />\n"
                      "  <meta name='ocr-capabilities' content='ocr_page ocr_carea ocr_par ocr_line ocrx_word ocrp_wconf'/>\n"
                      " </head>\n <body>\n";
    for (const PageText* page : pages) out += page->hocr;
    return out + " </body>\n</html>\n";
}

std::string altoDocument(const std::vector<const PageText*>& pages, const std::string& title) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<alto xmlns=\"http://www.loc.gov/standards/alto/ns-v4#\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "xsi:schemaLocation=\"http://www.loc.gov/standards/alto/ns-v4# "
                      "http://www.loc.gov/standards/alto/v4/alto-4-2.xsd\">\n"
                      " <Description>\n  <MeasurementUnit>pixel</MeasurementUnit>\n"
                      "  <sourceImageInformation>\n   <fileName>" + escaped(title) + "</fileName>\n"
                      "  </sourceImageInformation>\n </Description>\n <Layout>\n";
    size_t blockId = 0, lineId = 0, wordId = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
        const PageText& page = *pages[p];
        const std::string number = std::to_string(p + 1);
        out += "  <Page ID=\"page_" + number + "\" PHYSICAL_IMG_NR=\"" + number + "\" WIDTH=\"" +
               std::to_string(page.width) + "\" HEIGHT=\"" + std::to_string(page.height) + "\">\n";
        out += "   <PrintSpace" + boxAttributes({0, 0, page.width, page.height}) + ">\n";
        for (const OcrBlock& block : page.blocks) {
            out += "    <TextBlock ID=\"block_" + std::to_string(++blockId) + "\"" + boxAttributes(block.box) + ">\n";
            for (const OcrLine& line : block.lines) {
                out += "     <TextLine ID=\"line_" + std::to_string(++lineId) + "\"" + boxAttributes(line.box) + ">\n";
                for (size_t w = 0; w < line.words.size(); ++w) {
                    const OcrWord& word = line.words[w];
                    if (w > 0) out += "      <SP/>\n";
                    char confidence[16];
                    std::snprintf(confidence, sizeof confidence, "%.2f", word.confidence / 100.0);
                    out += "      <String ID=\"string_" + std::to_string(++wordId) + "\"" + boxAttributes(word.box) +
                           " WC=\"" + confidence + "\" CONTENT=\"" + escaped(word.text) + "\"/>\n";
                }
                out += "     </TextLine>\n";
            }
            out += "    </TextBlock>\n";
        }
        out += "   </PrintSpace>\n  </Page>\n";
    }
    return out + " </Layout>\n</alto>\n";
}

} // namespace

TextFormat textFormatNamed(const std::string& name) {
    if (name == "txt") return TextFormat::Txt;
    if (name == "hocr") return TextFormat::Hocr;
    if (name == "alto") return TextFormat::Alto;
    throw UsageError("--text writes txt, hocr or alto, not '" + name + "'");
}

const char* textFormatName(TextFormat format) {
    return format == TextFormat::Txt ? "txt" : format == TextFormat::Hocr ? "hocr" : format == TextFormat::Alto ? "alto" : "none";
}

std::string sidecarName(const std::string& output, TextFormat format) {
    std::string stem = output;
    if (formatOfName(output) == FileFormat::Pdf) stem.resize(stem.size() - 4);
    return stem + (format == TextFormat::Txt ? ".txt" : format == TextFormat::Hocr ? ".hocr" : ".alto.xml");
}

std::string sidecarText(const std::vector<const PageText*>& pages, TextFormat format, const std::string& title) {
    if (format == TextFormat::Hocr) return hocrDocument(pages, title);
    if (format == TextFormat::Alto) return altoDocument(pages, title);
    // Pages apart by a form feed, as the recogniser's own text output has them.
    std::string out;
    for (const PageText* page : pages) out += page->plain + "\f";
    return out;
}

} // namespace kevo_tool
