// Netpbm images: reading raw (P4) and plain (P1) PBM, PGM (P5, P2) through a threshold, PAM of
// black and white (or grey through a threshold); writing raw PBM row by row.
#include "pbm_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "page_colours.h"
#include "row_sink.h"

namespace kevo_tool {
namespace {

class PnmScanner {
public:
    PnmScanner(const std::vector<uint8_t>& file, size_t start) : file_(file), pos_(start) {}

    bool atEnd() const { return pos_ >= file_.size(); }
    size_t position() const { return pos_; }

    // Skips white space and comments (from '#' to the end of the line).
    void skipSpace() {
        while (pos_ < file_.size()) {
            const uint8_t c = file_[pos_];
            if (c == '#') {
                while (pos_ < file_.size() && file_[pos_] != '\n' && file_[pos_] != '\r') ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++pos_;
            } else {
                return;
            }
        }
    }

    int64_t number(const char* what) {
        skipSpace();
        if (atEnd() || file_[pos_] < '0' || file_[pos_] > '9')
            throw ToolError(std::string("not a valid PBM header (bad ") + what + ")");
        int64_t value = 0;
        while (pos_ < file_.size() && file_[pos_] >= '0' && file_[pos_] <= '9') {
            value = value * 10 + (file_[pos_] - '0');
            if (value > INT32_MAX) throw ToolError(std::string("PBM ") + what + " is too large");
            ++pos_;
        }
        return value;
    }

    // The single white-space byte that ends a raw header.
    void endOfHeader() {
        if (atEnd()) return;
        const uint8_t c = file_[pos_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') ++pos_;
        else throw ToolError("not a valid PBM header");
    }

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
    ~PbmSink() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    bool start(const ImageShape& shape) override {
        if (shape.height == 0) {
            error_ = "an image of 0 rows cannot be written as PBM (netpbm refuses it)";
            return false;
        }
        file_ = openOutputStream(path_);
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

bool looksLikePnm(const std::vector<uint8_t>& head) {
    return head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7';
}

namespace {

// The header fields of a PAM up to ENDHDR.
struct PamHeader {
    int64_t width = -1, height = -1, depth = -1, maxval = -1;
    std::string tupleType;
};

PamHeader readPamHeader(const std::vector<uint8_t>& file, size_t& pos) {
    PamHeader header;
    auto line = [&] {
        const size_t start = pos;
        while (pos < file.size() && file[pos] != '\n') ++pos;
        std::string text(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(pos));
        if (pos < file.size()) ++pos;
        return text;
    };
    line(); // "P7"
    for (;;) {
        if (pos >= file.size()) throw ToolError("not a valid PAM header (no ENDHDR)");
        std::string text = line();
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos || text[first] == '#') continue;
        text.erase(0, first);
        const auto space = text.find_first_of(" \t");
        const std::string key = text.substr(0, space);
        // A key with blanks after it and nothing else ("WIDTH ") has an empty value.
        const auto valueStart = space == std::string::npos ? std::string::npos : text.find_first_not_of(" \t", space);
        std::string value = valueStart == std::string::npos ? "" : text.substr(valueStart);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        auto number = [&] {
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
                throw ToolError("not a valid PAM header (bad " + key + ")");
            return std::stoll(value);
        };
        if (key == "ENDHDR") break;
        if (key == "WIDTH") header.width = number();
        else if (key == "HEIGHT") header.height = number();
        else if (key == "DEPTH") header.depth = number();
        else if (key == "MAXVAL") header.maxval = number();
        else if (key == "TUPLTYPE") header.tupleType = value;
    }
    if (header.width < 0 || header.height < 0 || header.depth < 1 || header.maxval < 1 || header.maxval > 65535)
        throw ToolError("not a valid PAM header");
    return header;
}

// True when another image's header follows at `pos` (white space skipped).
bool anotherImageAt(const std::vector<uint8_t>& file, size_t pos) {
    while (pos < file.size() && std::isspace(file[pos])) ++pos;
    return file.size() - pos >= 2 && file[pos] == 'P' && file[pos + 1] >= '1' && file[pos + 1] <= '7';
}

// The grey of a sample of 0..maxval.
Colour greyOf(int64_t sample, int64_t maxval) {
    const auto level = static_cast<uint8_t>((sample * 255 + maxval / 2) / maxval);
    return {level, level, level};
}

// Grey samples (raw, big-endian when maxval > 255) made bi-level: a sample whose brightness
// (0..255) is below the threshold is black. Returns where the samples end.
size_t thresholdRawGrey(const std::vector<uint8_t>& file, size_t pos, int64_t maxval, int threshold, Bitmap& image,
                        const char* kind) {
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    const size_t needed = sampleBytes * static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (file.size() - pos < needed) throw ToolError(std::string("truncated ") + kind);
    // Sample s is black when s * 255 < threshold * maxval.
    const int64_t limit = static_cast<int64_t>(threshold) * maxval;
    PageColours colours;
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x, pos += sampleBytes) {
            const int64_t sample = sampleBytes == 2 ? (file[pos] << 8) | file[pos + 1] : file[pos];
            const bool black = sample * 255 < limit;
            if (!colours.known(black, static_cast<uint64_t>(sample)))
                colours.note(black, static_cast<uint64_t>(sample), greyOf(sample, maxval));
            if (black) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
        }
    }
    colours.applyTo(image);
    return pos;
}

Bitmap readPam(const std::vector<uint8_t>& file, std::optional<int> threshold) {
    size_t pos = 0;
    const PamHeader header = readPamHeader(file, pos);
    const bool blackAndWhite = header.tupleType == "BLACKANDWHITE" && header.depth == 1 && header.maxval == 1;
    const bool grey = header.tupleType == "GRAYSCALE" && header.depth == 1;
    if (!blackAndWhite && !(grey && threshold))
        throw ToolError("a PAM of tuple type '" + header.tupleType + "'" +
                        (grey ? "; give --threshold N (0-256) to make it bi-level" : ", not a bi-level image"));
    requireStorableSize(header.width, header.height);
    Bitmap image;
    image.allocate(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height));
    // BLACKANDWHITE: 0 is black, 1 is white.
    pos = thresholdRawGrey(file, pos, header.maxval, blackAndWhite ? 128 : *threshold, image, "PAM");
    image.moreImagesFollow = anotherImageAt(file, pos);
    return image;
}

} // namespace

Bitmap readPnm(const std::vector<uint8_t>& file, std::optional<int> threshold) {
    if (!looksLikePnm(file)) throw ToolError("not a PBM image");
    const char kind = static_cast<char>(file[1]);
    if (kind == '7') return readPam(file, threshold);
    const bool grey = kind == '2' || kind == '5';
    if (kind != '1' && kind != '4' && !(grey && threshold))
        throw ToolError(grey ? "a greyscale (PGM) image; give --threshold N (0-256) to make it bi-level"
                             : "a colour (PPM) image, not a bi-level PBM; threshold it first (e.g. with pamthreshold)");
    PnmScanner scan(file, 2);
    const int64_t width = scan.number("width");
    const int64_t height = scan.number("height");
    const int64_t maxval = grey ? scan.number("maxval") : 1;
    if (grey && (maxval < 1 || maxval > 65535)) throw ToolError("not a valid PGM header (bad maxval)");
    requireStorableSize(width, height);
    Bitmap image;
    image.allocate(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const size_t rowBytes = image.rowBytes();
    size_t end = 0;
    if (kind == '4') {
        scan.endOfHeader();
        const size_t available = file.size() - scan.position();
        const size_t needed = rowBytes * static_cast<size_t>(height);
        if (available < needed)
            throw ToolError("truncated PBM: " + std::to_string(rowBytes == 0 ? 0 : available / rowBytes) +
                            " of " + std::to_string(height) + " rows present");
        if (needed > 0) std::memcpy(image.bits.data(), file.data() + scan.position(), needed);
        end = scan.position() + needed;
    } else if (kind == '5') {
        scan.endOfHeader();
        end = thresholdRawGrey(file, scan.position(), maxval, *threshold, image, "PGM");
    } else {
        const int64_t limit = grey ? static_cast<int64_t>(*threshold) * maxval : 0;
        PageColours colours;
        for (int32_t y = 0; y < image.height; ++y) {
            uint8_t* row = image.row(y);
            for (int32_t x = 0; x < image.width; ++x) {
                bool black;
                if (grey) {
                    scan.skipSpace();
                    if (scan.atEnd()) throw ToolError("truncated PGM");
                    const int64_t sample = scan.number("sample");
                    black = sample * 255 < limit;
                    if (!colours.known(black, static_cast<uint64_t>(sample)))
                        colours.note(black, static_cast<uint64_t>(sample), greyOf(sample, maxval));
                } else {
                    const int bit = scan.bit();
                    if (bit < 0)
                        throw ToolError("truncated PBM: " + std::to_string(y) + " of " + std::to_string(height) +
                                        " rows present");
                    black = bit == 1;
                }
                if (black) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        if (grey) colours.applyTo(image);
        end = scan.position();
    }
    image.moreImagesFollow = anotherImageAt(file, end);
    return image;
}

PnmExtent pnmExtent(const std::vector<uint8_t>& head) {
    if (head.size() < 2) return {PnmExtent::NeedMore, 0};
    const char kind = static_cast<char>(head[1]);
    // A colour picture is refused on its first bytes; plain images have no length of their own.
    if (kind == '3' || kind == '6') return {PnmExtent::Known, 2};
    if (kind == '1' || kind == '2') return {PnmExtent::Whole, 0};
    try {
        int64_t width = 0, height = 0, depth = 1, maxval = 1;
        size_t end = 0;
        if (kind == '7') {
            PamHeader header = readPamHeader(head, end);
            width = header.width, height = header.height, depth = header.depth, maxval = header.maxval;
        } else {
            PnmScanner scan(head, 2);
            width = scan.number("width");
            height = scan.number("height");
            if (kind == '5') maxval = scan.number("maxval");
            if (scan.atEnd()) return {PnmExtent::NeedMore, 0};
            scan.endOfHeader();
            end = scan.position();
        }
        // A size the format cannot hold is refused on the header alone.
        if (width > MAX_WIDTH || height > MAX_HEIGHT || depth > 16) return {PnmExtent::Known, end};
        const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
        const size_t samples = kind == '4' ? Bitmap::rowBytesFor(static_cast<int32_t>(w)) * h
                                           : w * h * static_cast<size_t>(depth) * (maxval > 255 ? 2 : 1);
        return {PnmExtent::Known, end + samples};
    } catch (const ToolError&) {
        // A header cut off by the end of `head`, or a broken one that the reader will name.
        return {PnmExtent::NeedMore, 0};
    }
}

std::unique_ptr<RowSink> makePbmSink(const std::string& path) { return std::make_unique<PbmSink>(path); }

} // namespace kevo_tool
