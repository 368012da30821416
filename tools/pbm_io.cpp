// Portable bitmaps: reading raw (P4) and plain (P1) PBM, writing raw PBM row by row.
#include "pbm_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "row_sink.h"

namespace kevo_tool {
namespace {

// A forward-only cursor over a PNM file in memory. readPnm and pnmExtent start it at offset 2,
// past the magic. It keeps a reference to the bytes, so the vector must outlive it, and a throw
// leaves the position where the reading stopped.
class PnmScanner {
public:
    PnmScanner(const std::vector<uint8_t>& file, size_t start) : file_(file), pos_(start) {}

    bool atEnd() const { return pos_ >= file_.size(); }
    size_t position() const { return pos_; }

    // Skips white space and comments (from '#' to the end of the line).
    void skipSpace() {
        while (pos_ < file_.size()) {
            const uint8_t c = file_[pos_];
            // The comment loop stops on the line end itself, which the next turn skips as white
            // space, so several comment lines in a row are passed too.
            if (c == '#') {
                while (pos_ < file_.size() && file_[pos_] != '\n' && file_[pos_] != '\r') ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++pos_;
            } else {
                return;
            }
        }
    }

    // Reads an unsigned decimal after optional white space and comments, and stops at the first
    // byte that is not a digit, leaving it for the next call. `what` only names the field in the
    // error.
    int64_t number(const char* what) {
        skipSpace();
        if (atEnd() || file_[pos_] < '0' || file_[pos_] > '9')
            throw ToolError(std::string("not a valid PBM header (bad ") + what + ")");
        int64_t value = 0;
        while (pos_ < file_.size() && file_[pos_] >= '0' && file_[pos_] <= '9') {
            value = value * 10 + (file_[pos_] - '0');
            // Tested after each digit, so the 64-bit value cannot overflow however long the digit
            // run is: 2147483647 passes, 2147483648 throws.
            if (value > INT32_MAX) throw ToolError(std::string("PBM ") + what + " is too large");
            ++pos_;
        }
        return value;
    }

    // The single white-space byte that ends a raw header.
    void endOfHeader() {
        // A header that ends with the file is accepted here; the callers compare the raster's
        // length with what is left.
        if (atEnd()) return;
        const uint8_t c = file_[pos_];
        // Exactly one byte is skipped, because the raster's first byte may itself look like white
        // space (0x20 or 0x0A are valid pixel data). Calling skipSpace here would eat pixels.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') ++pos_;
        else throw ToolError("not a valid PBM header");
    }

    // Takes one plain PBM pixel. Digits need no space between them, so "101" gives three pixels.
    // Returns -1 at the end of the data, so that readPnm can say how many rows were complete.
    int bit() {
        skipSpace();
        if (atEnd()) return -1;
        const uint8_t c = file_[pos_++];
        if (c == '0') return 0;
        if (c == '1') return 1;
        throw ToolError("plain PBM holds a character other than 0 and 1");
    }

private:
    const std::vector<uint8_t>& file_;
    size_t pos_ = 0;
};

class PbmSink final : public RowSink {
public:
    explicit PbmSink(std::string path) : path_(std::move(path)) {}
    // Closes the file when start failed after opening it or finish was never reached; what was
    // written so far stays on disk.
    ~PbmSink() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    bool start(const ImageShape& shape) override {
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_ == nullptr) return fail(errno);
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        rowBytes_ = Bitmap::rowBytesFor(shape.width);
        if (std::fprintf(file_, "P4\n%d %d\n", shape.width, shape.height) < 0) return fail(errno);
        return true;
    }
    bool writeRow(const uint8_t* packedRow) override {
        if (std::fwrite(packedRow, 1, rowBytes_, file_) != rowBytes_) return fail(errno);
        return true;
    }
    bool finish() override {
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fflush(file) != 0) {
            const int error = errno;
            std::fclose(file);
            return fail(error);
        }
        if (std::fclose(file) != 0) return fail(errno);
        return true;
    }

private:
    bool fail(int error) {
        error_ = "cannot write the PBM output: " + systemError(error);
        return false;
    }
    std::string path_;
    std::FILE* file_ = nullptr;
    size_t rowBytes_ = 0;
};

} // namespace

// Accepts P1 to P7, including the colour kinds that readPnm then refuses with a message of their
// own. The size test also lets readPnm read byte 1 without a further check.
bool looksLikePnm(const std::vector<uint8_t>& head) {
    return head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7';
}

Bitmap readPbm(const std::vector<uint8_t>& file) {
    if (!looksLikePnm(file)) throw ToolError("not a PBM image");
    const char kind = static_cast<char>(file[1]);
    if (kind != '1' && kind != '4')
        throw ToolError(std::string(kind == '2' || kind == '5' ? "a greyscale (PGM)"
                                    : kind == '7'              ? "a PAM"
                                                               : "a colour (PPM)") +
                        " image, not a bi-level PBM; threshold it first (e.g. with pamthreshold)");
    PnmScanner scan(file, 2);
    const int64_t width = scan.number("width");
    const int64_t height = scan.number("height");
    requireStorableSize(width, height);
    Bitmap image;
    image.allocate(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const size_t rowBytes = image.rowBytes();
    if (kind == '4') {
        scan.endOfHeader();
        const size_t available = file.size() - scan.position();
        const size_t needed = rowBytes * static_cast<size_t>(height);
        if (available < needed)
            throw ToolError("truncated PBM: " + std::to_string(rowBytes == 0 ? 0 : available / rowBytes) +
                            " of " + std::to_string(height) + " rows present");
        if (needed > 0) std::memcpy(image.bits.data(), file.data() + scan.position(), needed);
    } else {
        for (int32_t y = 0; y < image.height; ++y) {
            uint8_t* row = image.row(y);
            for (int32_t x = 0; x < image.width; ++x) {
                const int bit = scan.bit();
                if (bit < 0)
                    throw ToolError("truncated PBM: " + std::to_string(y) + " of " + std::to_string(height) +
                                    " rows present");
                if (bit) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
    }
    return image;
}

// The file is not opened or created until start() is called.
std::unique_ptr<RowSink> makePbmSink(const std::string& path) { return std::make_unique<PbmSink>(path); }

} // namespace kevo_tool
