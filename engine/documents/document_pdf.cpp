// PDF documents through libqpdf: each page is one image XObject whose data is the page's Group 4
// code with the CCITTFaxDecode filter, drawn over the whole page (flipped for a page stored
// bottom-up) in the page's two colours; the page's size follows from its pixels and resolution.
// A page's code reaches the file only when the writer comes to it, straight from the decoder,
// so the document is never held whole. A recognised page's words follow in a content stream of
// their own, in an invisible font (pdf_text_layer), the image's stream and drawing untouched.

// Only std::shared_ptr in libqpdf's interface, none of its older pointer type.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <kevo/version.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include <zlib.h>

#include "errors.h"
#include "document_formats.h"
#include "document_layout.h"
#include "output_file.h"
#include "pdf_text_layer.h"

namespace kevo_tool {
namespace {

// libqpdf reports failures as exceptions; the tool's are ToolError, here with `words` before
// libqpdf's own (memory running out stays what it is).
template <typename Work> auto asToolError(const char* words, Work work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const ToolError&) {
        throw;
    } catch (const std::exception& error) {
        throw ToolError(words + std::string(error.what()));
    }
}

using Object = QPDFObjectHandle;

// Four decimals are finer than a pixel at any resolution the format records.
Object number(double value, int decimals = 4) { return Object::newReal(value, decimals, true); }

// Gives the writer a page's code when it writes the page's image, from the pages decoded ahead;
// a page that failed gives no bytes (the document is then thrown away).
class PageCode final : public QPDFObjectHandle::StreamDataProvider {
public:
    PageCode(DocumentPages& pages, size_t page) : pages_(pages), page_(page) {}
    void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
        // The code is let go as soon as the writer has its copy.
        if (const std::shared_ptr<const G4Page> page = pages_.take(page_))
            pipeline->write(page->code.data(), page->code.size());
        pipeline->finish();
    }

private:
    DocumentPages& pages_;
    size_t page_;
};

// A page's invisible words when the writer writes them, compressed; none for a page without
// words or one that failed.
class PageWords final : public QPDFObjectHandle::StreamDataProvider {
public:
    PageWords(DocumentPages& pages, size_t page, PageLayout layout) : pages_(pages), page_(page), layout_(layout) {}
    void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
        std::string content;
        if (const std::shared_ptr<const PageText> text = pages_.text(page_)) content = textLayerContent(*text, layout_);
        uLongf size = compressBound(static_cast<uLong>(content.size()));
        std::string packed(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                      static_cast<uLong>(content.size()), Z_BEST_COMPRESSION) != Z_OK)
            throw std::bad_alloc();
        pipeline->write(reinterpret_cast<const unsigned char*>(packed.data()), size);
        pipeline->finish();
    }

private:
    DocumentPages& pages_;
    size_t page_;
    PageLayout layout_;
};

// The filter gives 0 for the code's 1 bits and 1 for its 0 bits, or the other way round with
// BlackIs1. Black on white: grey, with BlackIs1 where the code's 1 bits are the light colour,
// so that the dark one comes out 0, black. Other colours: the page's own two, in the order of
// the samples.
bool blackIsOne(const PageFacts& facts) { return facts.blackOnWhite && !facts.darkIsOne; }

Object colourSpace(const PageFacts& facts) {
    if (facts.blackOnWhite) return Object::newName("/DeviceGray");
    const uint8_t* zero = facts.darkIsOne ? facts.dark : facts.light;
    const uint8_t* one = facts.darkIsOne ? facts.light : facts.dark;
    std::string lookup(reinterpret_cast<const char*>(zero), 3);
    lookup.append(reinterpret_cast<const char*>(one), 3);
    Object space = Object::newArray();
    for (const Object& item : {Object::newName("/Indexed"), Object::newName("/DeviceRGB"), Object::newInteger(1),
                               Object::newString(lookup)})
        space.appendItem(item);
    return space;
}

class PdfWriter final : public DocumentWriter {
public:
    PdfWriter(std::string path, const std::optional<std::string>& title, bool textLayer)
        : path_(std::move(path)), textLayer_(textLayer) {
        guarded([&] {
            pdf_.emptyPDF();
            Object info = pdf_.makeIndirectObject(Object::newDictionary());
            if (title) info.replaceKey("/Title", Object::newUnicodeString(*title));
            info.replaceKey("/Producer", Object::newUnicodeString("kevo " KEVO_VERSION_STRING));
            pdf_.getTrailer().replaceKey("/Info", info);
        });
    }

    void write(DocumentPages& pages) override {
        bool userUnits = false;
        guarded([&] {
            for (size_t i = 0; i < pages.count(); ++i) userUnits = addPage(pages, i) || userUnits;
        });
        // The file is ours, so that a write that only fails when the buffers are flushed or the
        // file is closed (a full disk) fails the document too.
        std::FILE* file = openOutputStream(path_);
        if (file == nullptr) throw ToolError("cannot create the PDF: " + systemError(errno));
        try {
            guarded([&] {
                QPDFWriter writer(pdf_, path_.c_str(), file, false);
                // The same pages give the same file.
                writer.setDeterministicID(true);
                // The code goes in as it is, so the writer asks for it once: it neither decodes
                // nor compresses it again.
                writer.setDecodeLevel(qpdf_dl_none);
                writer.setCompressStreams(false);
                if (userUnits) writer.setMinimumPDFVersion("1.6");
                writer.write();
            });
        } catch (...) {
            std::fclose(file);
            throw;
        }
        const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
        const int error = errno;
        if (std::fclose(file) != 0 || !flushed)
            throw ToolError("cannot write the PDF: " + systemError(flushed ? errno : error));
    }

private:
    // Page `index` and its image, whose code comes when the writer asks for it; true when the
    // page's unit is not the point.
    bool addPage(DocumentPages& pages, size_t index) {
        const PageFacts& facts = pages.facts(index);
        const ImageShape& shape = facts.shape;
        Object image = pdf_.newStream();
        Object dictionary = image.getDict();
        dictionary.replaceKey("/Type", Object::newName("/XObject"));
        dictionary.replaceKey("/Subtype", Object::newName("/Image"));
        dictionary.replaceKey("/Width", Object::newInteger(shape.width));
        dictionary.replaceKey("/Height", Object::newInteger(shape.height));
        dictionary.replaceKey("/ColorSpace", colourSpace(facts));
        dictionary.replaceKey("/BitsPerComponent", Object::newInteger(1));
        const bool ones = blackIsOne(facts);
        Object& parameters = parameters_[{shape.width, shape.height, ones}];
        if (!parameters.isInitialized()) {
            parameters = pdf_.makeIndirectObject(Object::newDictionary());
            parameters.replaceKey("/K", Object::newInteger(-1));
            parameters.replaceKey("/Columns", Object::newInteger(shape.width));
            parameters.replaceKey("/Rows", Object::newInteger(shape.height));
            parameters.replaceKey("/BlackIs1", Object::newBool(ones));
        }
        image.replaceStreamData(std::make_shared<PageCode>(pages, index), Object::newName("/CCITTFaxDecode"),
                                parameters);

        const PageLayout layout = pageLayout(shape);
        // The image's first row at the top or, for a page stored bottom-up, at the bottom.
        const std::string w = number(layout.imageWidth).unparse(), h = number(layout.imageHeight).unparse();
        const std::string matrix = shape.orientation != 0 ? w + " 0 0 -" + h + " 0 " + h : w + " 0 0 " + h + " 0 0";
        const std::string drawing = "q " + matrix + " cm /Im0 Do Q\n";

        Object& box = boxes_[{layout.boxWidth, layout.boxHeight}];
        if (!box.isInitialized()) {
            box = pdf_.makeIndirectObject(Object::newArray());
            for (const Object& corner : {Object::newInteger(0), Object::newInteger(0), number(layout.boxWidth),
                                         number(layout.boxHeight)})
                box.appendItem(corner);
        }
        Object images = Object::newDictionary();
        images.replaceKey("/Im0", image);
        Object resources = Object::newDictionary();
        resources.replaceKey("/XObject", images);
        if (textLayer_) {
            if (!font_.isInitialized()) font_ = textLayerFont(pdf_);
            Object fonts = Object::newDictionary();
            fonts.replaceKey("/F0", font_);
            resources.replaceKey("/Font", fonts);
        }
        Object pageObject = Object::newDictionary();
        pageObject.replaceKey("/Type", Object::newName("/Page"));
        pageObject.replaceKey("/MediaBox", box);
        if (layout.userUnit != 1.0) pageObject.replaceKey("/UserUnit", number(layout.userUnit, 8));
        pageObject.replaceKey("/Resources", resources);
        Object& contents = contents_[drawing];
        if (!contents.isInitialized()) contents = pdf_.newStream(drawing);
        if (textLayer_) {
            Object words = pdf_.newStream();
            words.replaceStreamData(std::make_shared<PageWords>(pages, index, layout), Object::newName("/FlateDecode"),
                                    Object::newNull());
            Object parts = Object::newArray();
            parts.appendItem(contents);
            parts.appendItem(words);
            pageObject.replaceKey("/Contents", parts);
        } else pageObject.replaceKey("/Contents", contents);
        QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(pdf_.makeIndirectObject(pageObject)), false);
        return layout.userUnit != 1.0;
    }

    template <typename Work> void guarded(Work work) { asToolError("cannot write the PDF: ", work); }

    std::string path_;
    bool textLayer_;
    QPDF pdf_;
    Object font_;
    // Pages of one size share their decode parameters (those of one BlackIs1), box and drawing,
    // so that a document of many pages holds as few objects as it can until it is written.
    std::map<std::tuple<int32_t, int32_t, bool>, Object> parameters_;
    std::map<std::pair<double, double>, Object> boxes_;
    std::map<std::string, Object> contents_;
};

} // namespace

std::unique_ptr<DocumentWriter> makePdfWriter(const std::string& path, const std::optional<std::string>& title,
                                              bool textLayer) {
    return std::make_unique<PdfWriter>(path, title, textLayer);
}

PdfPageFound readOnePagePdf(const std::string& path) {
    return asToolError("it is no whole PDF: ", [&] {
        QPDF pdf;
        // A file that needs repair is not taken for a whole one.
        pdf.setAttemptRecovery(false);
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (pages.size() != 1) throw ToolError("it has " + std::to_string(pages.size()) + " pages, not one");
        QPDFPageObjectHelper page = pages.front();
        Object resources = page.getObjectHandle().getKey("/Resources");
        Object image = resources.getKey("/XObject").getKey("/Im0");
        if (!image.isStream()) throw ToolError("its page has no image");
        Object width = image.getDict().getKey("/Width"), height = image.getDict().getKey("/Height");
        if (!width.isInteger() || !height.isInteger() || image.getRawStreamData()->getSize() == 0)
            throw ToolError("its page's image is damaged");
        PdfPageFound found;
        found.width = static_cast<int32_t>(width.getIntValue());
        found.height = static_cast<int32_t>(height.getIntValue());
        found.textLayer = resources.getKey("/Font").isDictionary();
        return found;
    });
}

} // namespace kevo_tool
