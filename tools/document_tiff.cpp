// Multi-page TIFF documents through libtiff: every page one directory with its Group 4 code in
// one strip, written raw as it was coded, with the page's resolution and its place in the
// document.
#include <tiffio.h>

#include <cstdint>

#include "bitmap.h"
#include "document_formats.h"
#include "tiff_io.h"

namespace kevo_tool {
namespace {

class TiffDocumentWriter final : public DocumentWriter {
public:
    TiffDocumentWriter(const std::string& path, size_t pageCount, const std::optional<std::string>& title)
        : pageCount_(pageCount), title_(title) {
        installTiffHandlers();
        clearTiffError();
        tiff_ = TIFFOpen(path.c_str(), "w");
        if (tiff_ == nullptr) fail("cannot create the TIFF");
    }
    ~TiffDocumentWriter() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }
    TiffDocumentWriter(const TiffDocumentWriter&) = delete;
    TiffDocumentWriter& operator=(const TiffDocumentWriter&) = delete;

    void addPage(const G4Page& page) override {
        setG4PageFields(tiff_, page.shape);
        TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (pageCount_ <= UINT16_MAX)
            TIFFSetField(tiff_, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(pagesWritten_),
                         static_cast<uint16_t>(pageCount_));
        if (title_) TIFFSetField(tiff_, TIFFTAG_DOCUMENTNAME, title_->c_str());
        auto* code = const_cast<uint8_t*>(page.code.data()); // libtiff does not change raw data it writes
        const auto size = static_cast<tmsize_t>(page.code.size());
        if (TIFFWriteRawStrip(tiff_, 0, code, size) != size || TIFFWriteDirectory(tiff_) != 1)
            fail("cannot write the TIFF");
        ++pagesWritten_;
    }

    void finish() override {
        TIFF* tiff = tiff_;
        tiff_ = nullptr;
        const bool flushed = TIFFFlush(tiff) == 1;
        TIFFClose(tiff);
        if (!flushed) fail("cannot write the TIFF");
    }

private:
    [[noreturn]] static void fail(const char* what) {
        throw ToolError(std::string(what) + ": " + tiffReason("libtiff failed"));
    }

    TIFF* tiff_ = nullptr;
    size_t pageCount_;
    size_t pagesWritten_ = 0;
    std::optional<std::string> title_;
};

} // namespace

std::unique_ptr<DocumentWriter> makeTiffDocumentWriter(const std::string& path, size_t pageCount,
                                                       const std::optional<std::string>& title) {
    return std::make_unique<TiffDocumentWriter>(path, pageCount, title);
}

} // namespace kevo_tool
