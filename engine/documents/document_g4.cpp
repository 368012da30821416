// Group 4 code of a page: the tool's TIFF writer has libtiff encode the rows into a one-strip
// TIFF held in memory, and the strip's bytes, moved to the front of that memory, are the page's
// code.
#include "document_g4.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tiff_io.h"

namespace kevo_tool {
namespace {

// A TIFF file in a growing buffer, for libtiff's client procedures.
struct GrowingFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

GrowingFile& fileOf(thandle_t handle) { return *static_cast<GrowingFile*>(handle); }

tmsize_t growingRead(thandle_t handle, void* buffer, tmsize_t size) {
    GrowingFile& file = fileOf(handle);
    if (size <= 0 || file.position >= file.bytes.size()) return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), file.bytes.size() - file.position);
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t growingWrite(thandle_t handle, void* buffer, tmsize_t size) {
    GrowingFile& file = fileOf(handle);
    if (size <= 0) return 0;
    const uint64_t end = file.position + static_cast<uint64_t>(size);
    try {
        if (end > file.bytes.size()) file.bytes.resize(end);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(file.bytes.data() + file.position, buffer, static_cast<size_t>(size));
    file.position = end;
    return size;
}

toff_t growingSeek(thandle_t handle, toff_t offset, int whence) {
    GrowingFile& file = fileOf(handle);
    const uint64_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.bytes.size() : 0;
    file.position = base + offset;
    return file.position;
}

int growingClose(thandle_t) { return 0; }
toff_t growingSize(thandle_t handle) { return fileOf(handle).bytes.size(); }
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

TIFF* openGrowing(GrowingFile& file, const char* mode) {
    file.position = 0;
    return TIFFClientOpen("page", mode, &file, growingRead, growingWrite, growingSeek, growingClose, growingSize,
                          noMap, noUnmap);
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The tool's Group 4 TIFF writer, on a file in memory; at the end the strip is read back raw.
class G4Sink final : public RowSink {
public:
    explicit G4Sink(G4Page& page)
        : page_(page), writer_(makeTiffSink([this] { return openGrowing(file_, "w"); })) {}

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
            const std::unique_ptr<TIFF, TiffCloser> tiff(openGrowing(file_, "rm"));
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
        if (size == 0 || offset > file_.bytes.size() || size > file_.bytes.size() - offset) return failed();
        std::memmove(file_.bytes.data(), file_.bytes.data() + offset, static_cast<size_t>(size));
        file_.bytes.resize(static_cast<size_t>(size));
        page_.code = std::move(file_.bytes);
        file_.bytes = {};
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
    GrowingFile file_;
    std::unique_ptr<RowSink> writer_;
};

} // namespace

std::unique_ptr<RowSink> makeG4Sink(G4Page& page) { return std::make_unique<G4Sink>(page); }

} // namespace kevo_tool
