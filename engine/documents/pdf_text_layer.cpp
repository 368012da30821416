// The invisible text of a recognised page: see pdf_text_layer.h.
#include "pdf_text_layer.h"

#include <cstdio>
#include <vector>

namespace kevo_tool {
namespace {

using Object = QPDFObjectHandle;

// Every code a glyph of this width (thousandths of the size): a word's horizontal scaling is
// worked out from it.
constexpr double GLYPH_WIDTH = 500;

// The UTF-16 units of UTF-8 text (a malformed byte taken as U+FFFD).
std::vector<uint16_t> utf16Of(const std::string& text) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        uint32_t point = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        bool good = length > 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            good = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        if (!good) {
            units.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            point -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (point >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (point & 0x3FF)));
        } else units.push_back(static_cast<uint16_t>(point));
        i += static_cast<size_t>(length);
    }
    return units;
}

std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

constexpr const char* TO_UNICODE = "/CIDInit /ProcSet findresource begin\n"
                                   "12 dict begin\n"
                                   "begincmap\n"
                                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                                   "/CMapName /Adobe-Identity-UCS def\n"
                                   "/CMapType 2 def\n"
                                   "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
                                   "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
                                   "endcmap\n"
                                   "CMapName currentdict /CMap defineresource pop\n"
                                   "end\nend\n";

} // namespace

QPDFObjectHandle textLayerFont(QPDF& pdf) {
    Object descriptor = Object::newDictionary();
    descriptor.replaceKey("/Type", Object::newName("/FontDescriptor"));
    descriptor.replaceKey("/FontName", Object::newName("/GlyphLessFont"));
    descriptor.replaceKey("/Flags", Object::newInteger(5));
    Object bbox = Object::newArray();
    for (const int corner : {0, 0, static_cast<int>(GLYPH_WIDTH), 1000}) bbox.appendItem(Object::newInteger(corner));
    descriptor.replaceKey("/FontBBox", bbox);
    descriptor.replaceKey("/ItalicAngle", Object::newInteger(0));
    // The whole size above the baseline: a word's box in a reader is then the box it has on the page.
    descriptor.replaceKey("/Ascent", Object::newInteger(1000));
    descriptor.replaceKey("/Descent", Object::newInteger(0));
    descriptor.replaceKey("/CapHeight", Object::newInteger(1000));
    descriptor.replaceKey("/StemV", Object::newInteger(80));

    Object system = Object::newDictionary();
    system.replaceKey("/Registry", Object::newString("Adobe"));
    system.replaceKey("/Ordering", Object::newString("Identity"));
    system.replaceKey("/Supplement", Object::newInteger(0));
    Object cidFont = Object::newDictionary();
    cidFont.replaceKey("/Type", Object::newName("/Font"));
    cidFont.replaceKey("/Subtype", Object::newName("/CIDFontType2"));
    cidFont.replaceKey("/BaseFont", Object::newName("/GlyphLessFont"));
    cidFont.replaceKey("/CIDSystemInfo", system);
    cidFont.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    cidFont.replaceKey("/DW", Object::newInteger(static_cast<int>(GLYPH_WIDTH)));
    cidFont.replaceKey("/CIDToGIDMap", Object::newName("/Identity"));

    Object descendants = Object::newArray();
    descendants.appendItem(pdf.makeIndirectObject(cidFont));
    Object font = Object::newDictionary();
    font.replaceKey("/Type", Object::newName("/Font"));
    font.replaceKey("/Subtype", Object::newName("/Type0"));
    font.replaceKey("/BaseFont", Object::newName("/GlyphLessFont"));
    font.replaceKey("/Encoding", Object::newName("/Identity-H"));
    font.replaceKey("/DescendantFonts", descendants);
    font.replaceKey("/ToUnicode", pdf.newStream(TO_UNICODE));
    return pdf.makeIndirectObject(font);
}

std::string textLayerContent(const PageText& page, const PageLayout& layout) {
    if (page.words == 0 || page.width <= 0 || page.height <= 0) return "";
    const double sx = layout.imageWidth / page.width, sy = layout.imageHeight / page.height;
    std::string out = "BT\n3 Tr\n";
    for (const OcrBlock& block : page.blocks) {
        for (const OcrLine& line : block.lines) {
            // One size and baseline a line, the line's box: the words of a line stay one line.
            const double size = (line.box.bottom - line.box.top) * sy;
            if (size <= 0) continue;
            const double baseline = (page.height - line.box.bottom) * sy;
            out += "/F0 " + decimal(size) + " Tf\n";
            for (const OcrWord& word : line.words) {
                const std::vector<uint16_t> units = utf16Of(word.text);
                const double width = (word.box.right - word.box.left) * sx;
                if (units.empty() || width <= 0) continue;
                const double natural = static_cast<double>(units.size()) * GLYPH_WIDTH / 1000.0 * size;
                out += decimal(100.0 * width / natural) + " Tz 1 0 0 1 " + decimal(word.box.left * sx) + " " +
                       decimal(baseline) + " Tm <";
                for (const uint16_t unit : units) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "%04X", unit);
                    out += hex;
                }
                out += "> Tj\n";
            }
        }
    }
    return out + "ET\n";
}

} // namespace kevo_tool
