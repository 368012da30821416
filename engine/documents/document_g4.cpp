// Group 4 code of a page: the tool's TIFF writer has libtiff encode the rows into a one-strip
// TIFF held in memory, and the strip's bytes, moved to the front of that memory, are the page's
// code.
#include "document_g4.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tiff_io.h"
#include "tiff_memory.h"

namespace kevo_tool {
namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The tool's Group 4 TIFF writer, on a file in memory; at the end the strip is read back raw.
class G4Sink final : public RowSink {
public:
    explicit G4Sink(G4Page& page)
        : page_(page), writer_(makeTiffSink([this] { return file_.open("page", "w"); })) {}

    bool start(const ImageShape& shape) override {
        if (shape.width <= 0 || shape.height <= 0) {
            error_ = "an empty page (" + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                     ") cannot go into a document";
            return false;
        }
        page_.shape = shape;
        return passed(writer_->start(shape));
    }

    bool writeRow(const uint8_t* packedRow) override { return passed(writer_->writeRow(packedRow)); }

    bool finish() override {
        if (!passed(writer_->finish())) return false;
        // The strip's place in the file, from its directory; the code is moved to the front of
        // the file's own buffer, which becomes the page's, so that the code is never held twice.
        uint64_t offset = 0, size = 0;
        {
            const std::unique_ptr<TIFF, TiffCloser> tiff(file_.open("page", "rm"));
            if (!tiff || TIFFNumberOfStrips(tiff.get()) != 1) return failed();
            uint64_t* offsets = nullptr;
            uint64_t* counts = nullptr;
            if (TIFFGetField(tiff.get(), TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
                TIFFGetField(tiff.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr ||
                counts == nullptr)
                return failed();
            offset = offsets[0];
            size = counts[0];
        }
        if (size == 0 || offset > bytes_.size() || size > bytes_.size() - offset) return failed();
        std::memmove(bytes_.data(), bytes_.data() + offset, static_cast<size_t>(size));
        bytes_.resize(static_cast<size_t>(size));
        page_.code = std::move(bytes_);
        bytes_ = {};
        return true;
    }

private:
    bool passed(bool ok) {
        if (!ok) error_ = writer_->error();
        return ok;
    }
    bool failed() {
        error_ = "cannot read back the page's code: " + tiffReason("libtiff failed");
        return false;
    }

    G4Page& page_;
    std::vector<uint8_t> bytes_; // the one-strip TIFF, then the page's code
    TiffMemory file_ = TiffMemory::writing(bytes_);
    std::unique_ptr<RowSink> writer_;
};

} // namespace

std::unique_ptr<RowSink> makeG4Sink(G4Page& page) { return std::make_unique<G4Sink>(page); }

} // namespace kevo_tool
