// PDF documents through libqpdf: each page is one image XObject whose data is the page's Group 4
// code with the CCITTFaxDecode filter, drawn over the whole page; the page's size in points
// follows from its pixels and resolution.

// Only std::shared_ptr in libqpdf's interface, none of its older pointer type.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "bitmap.h"
#include "document_formats.h"

#ifndef KEVO_VERSION
#define KEVO_VERSION "unknown"
#endif

namespace kevo_tool {
namespace {

using Object = QPDFObjectHandle;

// A page without a recorded resolution is laid out at the resolution the encoder assumes.
double points(int32_t pixels, int32_t dpi) {
    return static_cast<double>(pixels) * 72.0 / static_cast<double>(dpi > 0 ? dpi : DEFAULT_RESOLUTION);
}

// Four decimals are finer than a pixel at any resolution the format records.
Object number(double value) { return Object::newReal(value, 4, true); }

class PdfWriter final : public DocumentWriter {
public:
    PdfWriter(std::string path, const std::optional<std::string>& title) : path_(std::move(path)) {
        guarded([&] {
            pdf_.emptyPDF();
            Object info = pdf_.makeIndirectObject(Object::newDictionary());
            if (title) info.replaceKey("/Title", Object::newUnicodeString(*title));
            info.replaceKey("/Producer", Object::newUnicodeString("kevo " KEVO_VERSION));
            pdf_.getTrailer().replaceKey("/Info", info);
        });
    }

    void addPage(const G4Page& page) override {
        guarded([&] {
            const ImageShape& shape = page.shape;
            Object image = pdf_.newStream();
            Object dictionary = image.getDict();
            dictionary.replaceKey("/Type", Object::newName("/XObject"));
            dictionary.replaceKey("/Subtype", Object::newName("/Image"));
            dictionary.replaceKey("/Width", Object::newInteger(shape.width));
            dictionary.replaceKey("/Height", Object::newInteger(shape.height));
            dictionary.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
            dictionary.replaceKey("/BitsPerComponent", Object::newInteger(1));
            // The code has 0 for white: decoded without BlackIs1, black comes out as 0, which is
            // black in DeviceGray.
            Object parameters = Object::newDictionary();
            parameters.replaceKey("/K", Object::newInteger(-1));
            parameters.replaceKey("/Columns", Object::newInteger(shape.width));
            parameters.replaceKey("/Rows", Object::newInteger(shape.height));
            parameters.replaceKey("/BlackIs1", Object::newBool(false));
            auto code = std::make_shared<Buffer>(page.code.size());
            std::memcpy(code->getBuffer(), page.code.data(), page.code.size());
            image.replaceStreamData(code, Object::newName("/CCITTFaxDecode"), parameters);

            const double width = points(shape.width, shape.xResolution);
            const double height = points(shape.height, shape.yResolution);
            const std::string drawing = "q " + number(width).unparse() + " 0 0 " + number(height).unparse() +
                                        " 0 0 cm /Im0 Do Q\n";

            Object box = Object::newArray();
            for (const Object& corner : {Object::newInteger(0), Object::newInteger(0), number(width), number(height)})
                box.appendItem(corner);
            Object images = Object::newDictionary();
            images.replaceKey("/Im0", image);
            Object resources = Object::newDictionary();
            resources.replaceKey("/XObject", images);
            Object pageObject = Object::newDictionary();
            pageObject.replaceKey("/Type", Object::newName("/Page"));
            pageObject.replaceKey("/MediaBox", box);
            pageObject.replaceKey("/Resources", resources);
            pageObject.replaceKey("/Contents", pdf_.newStream(drawing));
            QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(pdf_.makeIndirectObject(pageObject)), false);
        });
    }

    void finish() override {
        // The file is ours, so that a write that only fails when the buffers are flushed or the
        // file is closed (a full disk) fails the document too.
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr) throw ToolError("cannot create the PDF: " + systemError(errno));
        try {
            guarded([&] {
                QPDFWriter writer(pdf_, path_.c_str(), file, false);
                // The same pages give the same file.
                writer.setDeterministicID(true);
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
    // libqpdf reports failures as exceptions; the tool's are ToolError.
    template <typename Work> void guarded(Work work) {
        try {
            work();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            throw ToolError(std::string("cannot write the PDF: ") + error.what());
        }
    }

    std::string path_;
    QPDF pdf_;
};

} // namespace

std::unique_ptr<DocumentWriter> makePdfWriter(const std::string& path, const std::optional<std::string>& title) {
    return std::make_unique<PdfWriter>(path, title);
}

} // namespace kevo_tool
