// TIFF through libtiff: bi-level pages of every compression libtiff was built with (CCITT G3 and
// G4 included), striped or tiled, min-is-white, min-is-black or with a two-entry colour map; and
// a Group 4 min-is-white writer with one strip, the usual form for bi-level pages.
#include "tiff_io.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "luminance.h"
#include "output_file.h"
#include "page_colours.h"
#include "row_sink.h"

namespace kevo_tool {
namespace {

// libtiff reports through process-wide handlers; each thread keeps the last message of its own.
thread_local std::string lastTiffError;

void onTiffError(const char* /*module*/, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastTiffError = text;
}
void onTiffWarning(const char*, const char*, va_list) {}

} // namespace

void installTiffHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
    });
}

std::string tiffReason(const char* fallback) {
    std::string reason = lastTiffError.empty() ? fallback : lastTiffError;
    lastTiffError.clear();
    return reason;
}

void clearTiffError() { lastTiffError.clear(); }

namespace {

// The file (in memory or read at offsets), seen by libtiff through its client procedures.
struct SourceFile {
    const ImageSource* source;
    uint64_t position = 0;
    std::string readError; // a read that failed: libtiff only sees -1
};

tmsize_t sourceRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<SourceFile*>(handle);
    if (size < 0) return 0;
    try {
        const size_t count = file->source->read(file->position, buffer, static_cast<size_t>(size));
        file->position += count;
        return static_cast<tmsize_t>(count);
    } catch (const ToolError& error) {
        file->readError = error.what();
        return -1;
    }
}
tmsize_t sourceWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t sourceSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<SourceFile*>(handle);
    const uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->source->size() : 0;
    file->position = base + offset;
    return file->position;
}
int sourceClose(thandle_t) { return 0; }
toff_t sourceSize(thandle_t handle) { return static_cast<SourceFile*>(handle)->source->size(); }
int sourceMap(thandle_t, void**, toff_t*) { return 0; }
void sourceUnmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TIFF* openSourceTiff(SourceFile& file) {
    return TIFFClientOpen("input", "rm", &file, sourceRead, sourceWrite, sourceSeek, sourceClose, sourceSize,
                          sourceMap, sourceUnmap);
}

// The TIFF's structure read by hand, for tiffExtent: libtiff tells where a page's strips lie,
// but not where every value of its tags does.
class TiffWalk {
public:
    explicit TiffWalk(const ImageSource& file) : file_(file) {}

    uint64_t extent() {
        uint8_t header[16] = {};
        const size_t got = file_.read(0, header, sizeof header);
        if (got < 8) return 0;
        little_ = header[0] == 'I';
        big_ = number(header + 2, 2) == 43;
        end_ = big_ ? 16 : 8;
        directory(big_ ? number(header + 8, 8) : number(header + 4, 4), true);
        return failed_ ? 0 : end_;
    }

private:
    static constexpr int MOST_DIRECTORIES = 65536; // pages and sub-directories together
    static constexpr uint64_t MOST_VALUES = 1 << 24; // of one strip or tile tag

    uint64_t number(const uint8_t* at, int size) const {
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) value |= static_cast<uint64_t>(at[little_ ? i : size - 1 - i]) << (8 * (little_ ? i : size - 1 - i));
        return value;
    }
    void reach(uint64_t offset, uint64_t length) {
        if (offset > file_.size() || length > file_.size() - offset) failed_ = true; // points past the end
        else end_ = std::max(end_, offset + length);
    }
    // The values of an entry: its type's size, and where they lie (in the entry itself or at an offset).
    static uint64_t typeSize(uint64_t type) {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
        }
    }
    std::vector<uint64_t> values(const uint8_t* entry, uint64_t type, uint64_t count) {
        const uint64_t size = typeSize(type);
        const int inlineBytes = big_ ? 8 : 4;
        const uint8_t* field = entry + (big_ ? 12 : 8);
        std::vector<uint64_t> out;
        const bool integers = type == 3 || type == 4 || type == 13 || type == 16 || type == 18;
        if (!integers || count == 0 || count > MOST_VALUES) return out;
        std::vector<uint8_t> bytes(static_cast<size_t>(size * count));
        if (size * count <= static_cast<uint64_t>(inlineBytes)) std::memcpy(bytes.data(), field, bytes.size());
        else if (file_.read(number(field, inlineBytes), bytes.data(), bytes.size()) != bytes.size()) return out;
        for (uint64_t i = 0; i < count; ++i) out.push_back(number(bytes.data() + i * size, static_cast<int>(size)));
        return out;
    }
    void directory(uint64_t offset, bool chain) {
        while (offset != 0 && !failed_) {
            if (++directories_ > MOST_DIRECTORIES || !visited_.insert(offset).second) return; // a loop: as libtiff, stop
            const int countBytes = big_ ? 8 : 2, entryBytes = big_ ? 20 : 12, nextBytes = big_ ? 8 : 4;
            uint8_t countField[8] = {};
            if (file_.read(offset, countField, static_cast<size_t>(countBytes)) != static_cast<size_t>(countBytes)) {
                failed_ = true;
                return;
            }
            const uint64_t entries = number(countField, countBytes);
            if (entries > 65535) {
                failed_ = true;
                return;
            }
            const uint64_t length = static_cast<uint64_t>(countBytes) + entries * entryBytes + nextBytes;
            std::vector<uint8_t> table(static_cast<size_t>(length));
            if (file_.read(offset, table.data(), table.size()) != table.size()) {
                failed_ = true;
                return;
            }
            reach(offset, length);
            std::map<uint64_t, std::vector<uint64_t>> pieces; // offsets and byte counts of strips, tiles, ...
            for (uint64_t i = 0; i < entries && !failed_; ++i) {
                const uint8_t* entry = table.data() + countBytes + i * entryBytes;
                const uint64_t tag = number(entry, 2), type = number(entry + 2, 2);
                const uint64_t count = big_ ? number(entry + 4, 8) : number(entry + 4, 4);
                const uint64_t size = typeSize(type);
                const uint64_t inlineBytes = big_ ? 8 : 4;
                if (size != 0 && count <= UINT64_MAX / size && size * count > inlineBytes)
                    reach(number(entry + (big_ ? 12 : 8), static_cast<int>(inlineBytes)), size * count);
                switch (tag) {
                case 273: case 279: case 324: case 325: case 288: case 289: case 513: case 514:
                    pieces[tag] = values(entry, type, count);
                    break;
                case 330: case 34665: case 34853: case 40965: // sub-directories: EXIF, GPS, ...
                    for (uint64_t sub : values(entry, type, count)) directory(sub, false);
                    break;
                default:
                    break;
                }
            }
            for (const auto& [offsets, counts] : {std::pair<uint64_t, uint64_t>{273, 279}, {324, 325}, {288, 289}, {513, 514}}) {
                const auto& at = pieces[offsets];
                const auto& lengths = pieces[counts];
                for (size_t i = 0; i < at.size() && i < lengths.size(); ++i) reach(at[i], lengths[i]);
            }
            if (!chain) return;
            offset = number(table.data() + length - nextBytes, nextBytes);
        }
    }

    const ImageSource& file_;
    bool little_ = true;
    bool big_ = false;
    bool failed_ = false;
    uint64_t end_ = 0;
    int directories_ = 0;
    std::set<uint64_t> visited_;
};

// The resolution a tag records, in its own unit and in dots per inch; nothing for none or for an
// aspect ratio only.
std::optional<std::pair<double, double>> resolutionOf(TIFF* tiff, ttag_t tag) {
    float value = 0;
    if (TIFFGetField(tiff, tag, &value) != 1 || !(value > 0)) return std::nullopt;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) return std::make_pair(double{value}, value * 2.54);
    if (unit == RESUNIT_INCH) return std::make_pair(double{value}, double{value});
    return std::nullopt;
}

// The page's resolution in whole dots per inch, noting where that rounds what it records.
void takeResolution(TIFF* tiff, Bitmap& image) {
    const auto x = resolutionOf(tiff, TIFFTAG_XRESOLUTION), y = resolutionOf(tiff, TIFFTAG_YRESOLUTION);
    if (x) image.xResolution = wholeDpi(x->second);
    if (y) image.yResolution = wholeDpi(y->second);
    if ((x && roundsAway(x->second)) || (y && roundsAway(y->second))) {
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        const auto& both = x ? *x : *y;
        const auto& ys = y ? *y : *x;
        image.roundedResolution = RecordedResolution{both.first, ys.first,
                                                     unit == RESUNIT_CENTIMETER ? "pixels per centimetre" : "dpi",
                                                     both.second, ys.second};
    }
}


void readTiles(TIFF* tiff, Bitmap& image) {
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const tmsize_t tileSize = TIFFTileSize(tiff);
    const tmsize_t tileRowBytes = TIFFTileRowSize(tiff);
    if (tileWidth == 0 || tileHeight == 0 || tileWidth % 8 != 0 || tileSize <= 0 || tileRowBytes <= 0)
        throw ToolError("TIFF has an unusable tile layout");
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    const auto width = static_cast<uint32_t>(image.width), height = static_cast<uint32_t>(image.height);
    for (uint32_t ty = 0; ty < height; ty += tileHeight) {
        for (uint32_t tx = 0; tx < width; tx += tileWidth) {
            if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, 0) < 0)
                throw ToolError("damaged TIFF tile at row " + std::to_string(ty + 1) + ": " +
                                tiffReason("cannot decode"));
            const size_t bytes = Bitmap::rowBytesFor(static_cast<int32_t>(std::min(tileWidth, width - tx)));
            for (uint32_t y = 0; y < tileHeight && ty + y < height; ++y)
                std::memcpy(image.row(static_cast<int32_t>(ty + y)) + tx / 8,
                            tile.data() + static_cast<size_t>(y) * static_cast<size_t>(tileRowBytes), bytes);
        }
    }
}

// Grey rows made bi-level: a pixel whose brightness (0..255) is below the threshold is black.
void readGreyRows(TIFF* tiff, Bitmap& image, uint16_t bitsPerSample, bool minIsWhite, int threshold) {
    if (TIFFIsTiled(tiff)) throw ToolError("tiled greyscale TIFF cannot be read; convert it to strips first");
    const tmsize_t rowSize = TIFFScanlineSize(tiff);
    const size_t expected = static_cast<size_t>(image.width) * (bitsPerSample / 8);
    if (rowSize < 0 || static_cast<size_t>(rowSize) != expected) throw ToolError("TIFF has an unexpected row size");
    std::vector<uint8_t> samples(expected + 1);
    const int64_t top = bitsPerSample == 16 ? 65535 : 255;
    const int64_t limit = static_cast<int64_t>(threshold) * top;
    PageColours colours;
    for (int32_t y = 0; y < image.height; ++y) {
        if (TIFFReadScanline(tiff, samples.data(), static_cast<uint32_t>(y), 0) != 1)
            throw ToolError("damaged TIFF at row " + std::to_string(y + 1) + ": " + tiffReason("cannot decode"));
        uint8_t* row = image.row(y);
        for (int32_t x = 0; x < image.width; ++x) {
            int64_t sample = samples[static_cast<size_t>(x)];
            if (bitsPerSample == 16) {
                uint16_t wide = 0;
                std::memcpy(&wide, samples.data() + 2 * static_cast<size_t>(x), 2); // libtiff gives native order
                sample = wide;
            }
            if (minIsWhite) sample = top - sample;
            const bool black = sample * 255 < limit;
            if (!colours.known(black, static_cast<uint64_t>(sample))) {
                const auto level = static_cast<uint8_t>((sample * 255 + top / 2) / top);
                colours.note(black, static_cast<uint64_t>(sample), {level, level, level});
            }
            if (black) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
        }
    }
    colours.applyTo(image);
}

class TiffSink final : public RowSink {
public:
    explicit TiffSink(TiffOpener open) : open_(std::move(open)) {}

    bool start(const ImageShape& shape) override {
        installTiffHandlers();
        if (shape.width <= 0 || shape.height <= 0) {
            error_ = "a TIFF cannot hold an empty image (" + std::to_string(shape.width) + " x " +
                     std::to_string(shape.height) + ")";
            return false;
        }
        lastTiffError.clear();
        tiff_.reset(open_());
        if (!tiff_) return fail("cannot create the TIFF output");
        setG4PageFields(tiff_.get(), shape);
        // The code goes out a megabyte at a time, not in one buffer of the uncompressed page.
        if (TIFFWriteBufferSetup(tiff_.get(), nullptr, tmsize_t{1} << 20) != 1) return fail("cannot create the TIFF output");
        row_.resize(Bitmap::rowBytesFor(shape.width));
        return true;
    }
    bool writeRow(const uint8_t* packedRow) override {
        std::memcpy(row_.data(), packedRow, row_.size());
        if (TIFFWriteScanline(tiff_.get(), row_.data(), nextRow_++, 0) != 1) return fail("cannot write the TIFF output");
        return true;
    }
    bool finish() override {
        const bool flushed = TIFFFlush(tiff_.get()) == 1;
        tiff_.reset();
        if (!flushed || !lastTiffError.empty()) return fail("cannot write the TIFF output");
        return true;
    }

private:
    bool fail(const char* what) {
        error_ = std::string(what) + ": " + tiffReason("libtiff failed");
        return false;
    }
    TiffOpener open_;
    TiffPtr tiff_;
    std::vector<uint8_t> row_;
    uint32_t nextRow_ = 0;
};

// The file's page `page` (1 for the first) made current; throws ToolError.
TiffPtr openPage(SourceFile& source, int page) {
    TiffPtr tiff(openSourceTiff(source));
    if (!source.readError.empty()) throw ToolError(source.readError);
    if (!tiff) throw ToolError("unreadable TIFF: " + tiffReason("bad header"));
    const tdir_t pages = TIFFNumberOfDirectories(tiff.get());
    if (page > 1) {
        if (page > static_cast<int>(pages) || TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page - 1)) != 1)
            throw ToolError("TIFF has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + ", no page " +
                            std::to_string(page));
    }
    return tiff;
}

// What a page says of itself beyond its pixels: resolution, orientation, the file's pages, and
// whether the file goes on past its content.
void describePage(TIFF* t, const ImageSource& file, Bitmap& image) {
    takeResolution(t, image);
    // libtiff may open a file whose first directory it then cannot count: one page all the same.
    image.sourcePages = std::max(1, static_cast<int>(TIFFNumberOfDirectories(t)));
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    if (orientation == ORIENTATION_BOTLEFT) image.orientation = 2;
    else if (orientation != ORIENTATION_TOPLEFT) image.unrecordedOrientation = orientation;
    // Writers pad the end to a word or to 16 bytes (Pillow's pages); more than that is data past
    // the image.
    const uint64_t extent = tiffExtent(file);
    image.trailingData = extent > 0 && file.size() > extent + 15;
}

} // namespace

std::optional<TiffG4Page> readTiffG4(const ImageSource& file, int page) {
    installTiffHandlers();
    lastTiffError.clear();
    SourceFile source{&file, 0, {}};
    TiffPtr tiff = openPage(source, page);
    TIFF* t = tiff.get();
    uint32_t width = 0, height = 0, t6Options = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1, photometric = 0, compression = 1, fillOrder = FILLORDER_MSB2LSB,
             planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        return std::nullopt;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (compression == COMPRESSION_CCITTFAX4) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP4OPTIONS, &t6Options);
    // Plain Group 4: one strip of the whole page, 0 white, the first pixel in a byte's top bit,
    // no uncompressed mode.
    if (compression != COMPRESSION_CCITTFAX4 || photometric != PHOTOMETRIC_MINISWHITE || bitsPerSample != 1 ||
        samplesPerPixel != 1 || fillOrder != FILLORDER_MSB2LSB || planar != PLANARCONFIG_CONTIG || t6Options != 0 ||
        TIFFIsTiled(t) || TIFFNumberOfStrips(t) != 1 || width == 0 || height == 0 || width > MAX_WIDTH ||
        height > MAX_HEIGHT)
        return std::nullopt;
    uint64_t* counts = nullptr;
    if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || counts == nullptr || counts[0] > file.size())
        return std::nullopt;
    TiffG4Page g4;
    g4.image.width = static_cast<int32_t>(width);
    g4.image.height = static_cast<int32_t>(height);
    describePage(t, file, g4.image);
    g4.code.resize(static_cast<size_t>(counts[0]));
    const tmsize_t got = TIFFReadRawStrip(t, 0, g4.code.data(), static_cast<tmsize_t>(g4.code.size()));
    if (got < 0 || !lastTiffError.empty() || !source.readError.empty()) return std::nullopt;
    g4.code.resize(static_cast<size_t>(got));
    return g4;
}


void setG4PageFields(TIFF* t, const ImageShape& shape, bool zeroIsBlack) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(shape.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(shape.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, zeroIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(shape.height));
    // A page stored bottom-up keeps its rows as they are, and says so.
    if (shape.orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
    if (shape.xResolution > 0 && shape.yResolution > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(shape.xResolution));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(shape.yResolution));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
}

TIFF* createTiff(const std::string& path) {
    installTiffHandlers();
    const int fd = openOutput(path, O_RDWR);
    if (fd < 0) {
        lastTiffError = systemError(errno);
        return nullptr;
    }
    TIFF* tiff = TIFFFdOpen(fd, path.c_str(), "w");
    if (tiff == nullptr) ::close(fd); // only TIFFClose closes what it was given
    return tiff;
}

void writeG4Tiff(const std::string& path, const ImageShape& shape, const std::vector<uint8_t>& code, bool zeroIsBlack) {
    installTiffHandlers();
    lastTiffError.clear();
    const TiffPtr tiff(createTiff(path));
    if (!tiff) throw ToolError("cannot create the TIFF output: " + tiffReason("libtiff failed"));
    setG4PageFields(tiff.get(), shape, zeroIsBlack);
    auto* data = const_cast<uint8_t*>(code.data()); // libtiff does not change raw data it writes
    const auto size = static_cast<tmsize_t>(code.size());
    if (TIFFWriteRawStrip(tiff.get(), 0, data, size) != size || TIFFWriteDirectory(tiff.get()) != 1 ||
        !lastTiffError.empty())
        throw ToolError("cannot write the TIFF output: " + tiffReason("libtiff failed"));
}

bool looksLikeTiff(const std::vector<uint8_t>& head) {
    return head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                                (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

uint64_t tiffExtent(const ImageSource& file) { return TiffWalk(file).extent(); }

int countTiffPages(const ImageSource& file) {
    installTiffHandlers();
    lastTiffError.clear();
    SourceFile source{&file, 0, {}};
    TiffPtr tiff(openSourceTiff(source));
    // libtiff may open a file whose first directory it then cannot count: one page all the same.
    return tiff ? std::max(1, static_cast<int>(TIFFNumberOfDirectories(tiff.get()))) : 1;
}

Bitmap readTiff(const ImageSource& file, int page, std::optional<int> threshold) {
    installTiffHandlers();
    lastTiffError.clear();
    SourceFile source{&file, 0, {}};
    TiffPtr tiff = openPage(source, page);
    TIFF* t = tiff.get();
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const bool grey = samplesPerPixel == 1 && (bitsPerSample == 8 || bitsPerSample == 16) &&
                      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    if (grey && !threshold)
        throw ToolError("a " + std::to_string(bitsPerSample) +
                        "-bit greyscale TIFF page; give --threshold N (0-256) to make it bi-level");
    if (!grey && (bitsPerSample != 1 || samplesPerPixel != 1))
        throw ToolError("TIFF page has " + std::to_string(samplesPerPixel) + " x " + std::to_string(bitsPerSample) +
                        " bits per pixel; only bi-level (1-bit) TIFF can be encoded");
    bool invert = false;
    Colour paletteColours[2] = {WHITE, BLACK};
    bool havePalette = false;
    if (photometric == PHOTOMETRIC_MINISBLACK) {
        invert = true;
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) != 1)
            throw ToolError("TIFF palette image without a colour map");
        invert = luminance(red[0], green[0], blue[0]) < luminance(red[1], green[1], blue[1]);
        // The map's two colours are the page's: the lighter is paper.
        auto entry = [&](int i) {
            auto eight = [](uint16_t value) { return static_cast<uint8_t>((value + 128) / 257); };
            return Colour{eight(red[i]), eight(green[i]), eight(blue[i])};
        };
        paletteColours[0] = entry(invert ? 1 : 0);
        paletteColours[1] = entry(invert ? 0 : 1);
        havePalette = true;
    } else if (photometric != PHOTOMETRIC_MINISWHITE) {
        throw ToolError("TIFF page has photometric interpretation " + std::to_string(photometric) +
                        "; only bi-level pages can be encoded");
    }
    if (!TIFFIsCODECConfigured(compression))
        throw ToolError("TIFF uses compression " + std::to_string(compression) + ", which libtiff cannot decode here");
    requireStorableSize(width, height);

    Bitmap image;
    image.allocate(static_cast<int32_t>(width), static_cast<int32_t>(height));
    describePage(t, file, image);
    if (grey) {
        readGreyRows(t, image, bitsPerSample, photometric == PHOTOMETRIC_MINISWHITE, *threshold);
        return image;
    }
    if (TIFFIsTiled(t)) {
        readTiles(t, image);
    } else {
        if (static_cast<size_t>(TIFFScanlineSize(t)) != image.rowBytes() && height > 0)
            throw ToolError("TIFF has an unexpected row size");
        for (uint32_t y = 0; y < height; ++y)
            if (TIFFReadScanline(t, image.row(static_cast<int32_t>(y)), y, 0) != 1)
                throw ToolError(!source.readError.empty() ? source.readError
                                                          : "damaged TIFF at row " + std::to_string(y + 1) + ": " +
                                                                tiffReason("cannot decode"));
    }
    if (invert) invertBits(image.bits.data(), image.bits.size());
    if (havePalette) {
        image.colours[0] = paletteColours[0];
        image.colours[1] = paletteColours[1];
    }
    return image;
}

std::unique_ptr<RowSink> makeTiffSink(const std::string& path) {
    return std::make_unique<TiffSink>([path] { return createTiff(path); });
}

std::unique_ptr<RowSink> makeTiffSink(TiffOpener open) { return std::make_unique<TiffSink>(std::move(open)); }

} // namespace kevo_tool
