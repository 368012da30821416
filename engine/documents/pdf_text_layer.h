// A page's recognised words as invisible text (render mode 3) over its image in a PDF, each word
// where the page shows it, stretched to its box, so that a reader finds, selects and copies it.
#pragma once

// Only std::shared_ptr in libqpdf's interface, none of its older pointer type.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

#include "document_layout.h"
#include "page_text.h"

namespace kevo_tool {

// The font the text layer names as /F0: one with no glyphs to draw, whose codes are the words'
// UTF-16 units and which maps them back to Unicode for extraction.
QPDFObjectHandle textLayerFont(QPDF& pdf);

// The content stream that writes the page's words in the font /F0 over an image drawn at the
// origin at the layout's image size; empty for a page without words.
std::string textLayerContent(const PageText& page, const PageLayout& layout);

} // namespace kevo_tool
