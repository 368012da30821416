// The words recognised on a page, with their boxes in the page's pixels as a reader sees it
// (upright, the first row at the top), and the text sidecars made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kevo_tool {

struct TextBox {
    int32_t left = 0, top = 0, right = 0, bottom = 0; // pixels; right and bottom one past the last
};

struct OcrWord {
    TextBox box;
    std::string text;        // UTF-8
    double confidence = 0;   // 0 to 100, as the recogniser gives it
};

struct OcrLine {
    TextBox box;
    std::vector<OcrWord> words;
};

struct OcrBlock {
    TextBox box;
    std::vector<OcrLine> lines;
};

struct PageText {
    int32_t width = 0, height = 0; // the page in pixels
    int32_t xResolution = 0, yResolution = 0;
    std::vector<OcrBlock> blocks;
    size_t words = 0;
    int confidence = 0;  // the page's mean word confidence (0 to 100), as the recogniser gives it
    std::string hocr;    // the page's hOCR division, when a sidecar asks for it
    std::string plain;   // its plain text, likewise
};

// What --text writes beside a document: nothing, plain text, hOCR or ALTO XML (version 4).
enum class TextFormat { None, Txt, Hocr, Alto };

// txt, hocr or alto; throws UsageError for any other name.
TextFormat textFormatNamed(const std::string& name);
const char* textFormatName(TextFormat format);

// The sidecar's name beside `output`: its name less a .pdf extension, and .txt, .hocr or .alto.xml.
std::string sidecarName(const std::string& output, TextFormat format);

// The whole sidecar of a document of these pages (in order) in the given format; `title` names
// the document.
std::string sidecarText(const std::vector<const PageText*>& pages, TextFormat format, const std::string& title);

} // namespace kevo_tool
