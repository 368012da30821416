// Multi-page TIFF documents through libtiff: every page one directory with its Group 4 code in
// one strip, written raw as it was coded as soon as it is, with the page's resolution, its
// orientation and its place in the document.
#include <tiffio.h>

#include <cstdint>

#include "errors.h"
#include "document_formats.h"
#include "tiff_io.h"

namespace kevo_tool {
namespace {

class TiffDocumentWriter final : public DocumentWriter {
public:
    TiffDocumentWriter(const std::string& path, const std::optional<std::string>& title) : title_(title) {
        installTiffHandlers();
        clearTiffError();
        tiff_ = createTiff(path);
        if (tiff_ == nullptr) fail("cannot create the TIFF");
    }
    ~TiffDocumentWriter() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }
    TiffDocumentWriter(const TiffDocumentWriter&) = delete;
    TiffDocumentWriter& operator=(const TiffDocumentWriter&) = delete;

    void write(DocumentPages& pages) override {
        for (size_t i = 0; i < pages.count(); ++i) {
            const std::shared_ptr<const G4Page> page = pages.take(i);
            if (page) addPage(*page, pages.facts(i), i, pages.count());
        }
        TIFF* tiff = tiff_;
        tiff_ = nullptr;
        const bool flushed = TIFFFlush(tiff) == 1;
        TIFFClose(tiff);
        if (!flushed) fail("cannot write the TIFF");
    }

private:
    void addPage(const G4Page& page, const PageFacts& facts, size_t index, size_t count) {
        ImageShape shape = page.shape;
        shape.orientation = facts.shape.orientation;
        setG4PageFields(tiff_, shape, !facts.darkIsOne);
        TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (count <= UINT16_MAX)
            TIFFSetField(tiff_, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index), static_cast<uint16_t>(count));
        if (title_) TIFFSetField(tiff_, TIFFTAG_DOCUMENTNAME, title_->c_str());
        auto* code = const_cast<uint8_t*>(page.code.data()); // libtiff does not change raw data it writes
        const auto size = static_cast<tmsize_t>(page.code.size());
        if (TIFFWriteRawStrip(tiff_, 0, code, size) != size || TIFFWriteDirectory(tiff_) != 1)
            fail("cannot write the TIFF");
    }

    [[noreturn]] static void fail(const char* what) {
        throw ToolError(std::string(what) + ": " + tiffReason("libtiff failed"));
    }

    TIFF* tiff_ = nullptr;
    std::optional<std::string> title_;
};

} // namespace

std::unique_ptr<DocumentWriter> makeTiffDocumentWriter(const std::string& path, const std::optional<std::string>& title) {
    return std::make_unique<TiffDocumentWriter>(path, title);
}

} // namespace kevo_tool
