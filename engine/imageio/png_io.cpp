// PNG through libpng. libpng reports errors by longjmp, so every function that sets a jump point
// keeps only trivially destructible locals; the C++ objects it fills live in its caller.
#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "luminance.h"
#include "output_file.h"
#include "page_colours.h"
#include "row_sink.h"

namespace kevo_tool {
namespace {

struct PngMessage {
    char text[256] = "libpng failed";
};

void onPngError(png_structp png, png_const_charp message) {
    auto* slot = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(slot->text, sizeof slot->text, "%s", message);
    png_longjmp(png, 1);
}
void onPngWarning(png_structp, png_const_charp) {}


// What the reader learns while it classifies the pixels of the picture.
struct PngReading {
    const ImageSource* file = nullptr;
    uint64_t position = 0;
    bool rowsRead = false; // the image is complete; what follows is the end chunk
    PngMessage message;
    std::optional<int> threshold;
    Bitmap image;
    std::vector<uint8_t> pixels; // one row, or the whole picture when interlaced
    int channels = 0;
    int bitDepth = 0;
    // Without a threshold: the first colour seen (bit 0) and the second (bit 1).
    int colours = 0;
    uint64_t colour[2] = {0, 0};
    double brightness[2] = {0, 0};
    PageColours pageColours; // the colour of each bit, either way
    bool tooManyColours = false;
    bool tooLarge = false;
};

void readFromSource(png_structp png, png_bytep out, png_size_t count) {
    auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    size_t got = 0;
    try {
        got = reading->file->read(reading->position, out, count);
    } catch (const ToolError& error) {
        std::snprintf(reading->message.text, sizeof reading->message.text, "%s", error.what());
        png_longjmp(png, 1);
    }
    if (got != count) png_error(png, "the file is truncated");
    reading->position += count;
}

// Sample i of a pixel in 0..255 (a 16-bit one scaled down), and the pixel's opacity (1 without
// an alpha channel).
double sampleOf(const PngReading& r, const uint8_t* pixel, int i) {
    return r.bitDepth == 16 ? ((pixel[2 * i] << 8) | pixel[2 * i + 1]) / 257.0 : static_cast<double>(pixel[i]);
}
double opacityOf(const PngReading& r, const uint8_t* pixel) {
    return r.channels == 2 || r.channels == 4 ? sampleOf(r, pixel, r.channels - 1) / 255.0 : 1.0;
}

double brightnessOf(const PngReading& r, const uint8_t* pixel) {
    const double value = r.channels >= 3
                             ? luminance(sampleOf(r, pixel, 0), sampleOf(r, pixel, 1), sampleOf(r, pixel, 2))
                             : sampleOf(r, pixel, 0);
    return overWhite(value, opacityOf(r, pixel));
}

// The colour a pixel shows over white, in 0..255 a channel.
Colour colourOf(const PngReading& r, const uint8_t* pixel) {
    const double a = opacityOf(r, pixel);
    auto channel = [&](int i) {
        return static_cast<uint8_t>(std::lround(overWhite(sampleOf(r, pixel, i), a)));
    };
    return r.channels >= 3 ? Colour{channel(0), channel(1), channel(2)} : Colour{channel(0), channel(0), channel(0)};
}

// Classifies one row of expanded pixels into packed bits; false when a third colour appears.
bool classifyRow(PngReading& r, const uint8_t* pixels, uint8_t* packed) {
    const size_t pixelBytes = static_cast<size_t>(r.channels) * (r.bitDepth == 16 ? 2 : 1);
    for (int32_t x = 0; x < r.image.width; ++x) {
        const uint8_t* pixel = pixels + static_cast<size_t>(x) * pixelBytes;
        uint64_t key = 0;
        std::memcpy(&key, pixel, pixelBytes);
        bool bit;
        if (r.threshold) {
            bit = brightnessOf(r, pixel) < *r.threshold;
        } else {
            if (r.colours > 0 && key == r.colour[0]) {
                bit = false;
            } else if (r.colours > 1 && key == r.colour[1]) {
                bit = true;
            } else if (r.colours < 2) {
                r.colour[r.colours] = key;
                r.brightness[r.colours] = brightnessOf(r, pixel);
                bit = r.colours++ == 1;
            } else {
                r.tooManyColours = true;
                return false;
            }
        }
        if (!r.pageColours.known(bit, key)) r.pageColours.note(bit, key, colourOf(r, pixel));
        if (bit) packed[x / 8] = static_cast<uint8_t>(packed[x / 8] | (0x80 >> (x % 8)));
    }
    return true;
}

// Decodes the picture; false with reading.message (or a flag) set on failure.
bool decodePng(PngReading& reading) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading.message, onPngError, onPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        // A fault in what follows the rows (the end chunk) leaves the image as it is.
        return reading.rowsRead && !reading.tooManyColours;
    }
    png_set_read_fn(png, &reading, readFromSource);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width > static_cast<png_uint_32>(MAX_WIDTH) || height > static_cast<png_uint_32>(MAX_HEIGHT)) {
        reading.image.width = static_cast<int32_t>(width > 0x7fffffff ? 0x7fffffff : width);
        reading.image.height = static_cast<int32_t>(height > 0x7fffffff ? 0x7fffffff : height);
        reading.tooLarge = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xPerMetre, &yPerMetre, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        xPerMetre > 0 && yPerMetre > 0) {
        const double x = xPerMetre * 0.0254, y = yPerMetre * 0.0254;
        reading.image.xResolution = static_cast<int32_t>(std::lround(x));
        reading.image.yResolution = static_cast<int32_t>(std::lround(y));
        if (roundsAway(x) || roundsAway(y))
            reading.image.roundedResolution =
                RecordedResolution{static_cast<double>(xPerMetre), static_cast<double>(yPerMetre), "pixels per metre", x, y};
    }
    png_set_expand(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    reading.channels = png_get_channels(png, info);
    reading.bitDepth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    reading.image.allocate(static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (passes > 1) {
        reading.pixels.resize(rowBytes * height);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, reading.pixels.data() + rowBytes * y, nullptr);
        for (png_uint_32 y = 0; y < height; ++y)
            if (!classifyRow(reading, reading.pixels.data() + rowBytes * y, reading.image.row(static_cast<int32_t>(y))))
                break;
    } else {
        reading.pixels.resize(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, reading.pixels.data(), nullptr);
            if (!classifyRow(reading, reading.pixels.data(), reading.image.row(static_cast<int32_t>(y)))) break;
        }
    }
    if (reading.tooManyColours) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // The chunks after the image, to its end chunk: anything after that is not the picture's.
    reading.rowsRead = true;
    png_read_end(png, nullptr);
    reading.image.trailingData = reading.position < reading.file->size();
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

class PngSink final : public RowSink {
public:
    explicit PngSink(std::string path) : path_(std::move(path)) {}
    ~PngSink() override {
        if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
        if (file_ != nullptr) std::fclose(file_);
    }

    bool start(const ImageShape& shape) override {
        if (shape.width <= 0 || shape.height <= 0) {
            error_ = "a PNG cannot hold an empty image (" + std::to_string(shape.width) + " x " +
                     std::to_string(shape.height) + ")";
            return false;
        }
        file_ = openOutputStream(path_);
        if (file_ == nullptr) {
            error_ = "cannot write the PNG output: " + systemError(errno);
            return false;
        }
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, onPngError, onPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) return fail();
        if (setjmp(png_jmpbuf(png_))) return fail();
        png_init_io(png_, file_);
        // Black on white as grey; other colours as a palette of two, index 1 the ink.
        const bool grey = shape.blackOnWhite();
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height), 1,
                     grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!grey) {
            png_color palette[2] = {{shape.paper.red, shape.paper.green, shape.paper.blue},
                                    {shape.ink.red, shape.ink.green, shape.ink.blue}};
            png_set_PLTE(png_, info_, palette, 2);
        }
        if (shape.xResolution > 0 && shape.yResolution > 0)
            png_set_pHYs(png_, info_, static_cast<png_uint_32>(std::lround(shape.xResolution / 0.0254)),
                         static_cast<png_uint_32>(std::lround(shape.yResolution / 0.0254)), PNG_RESOLUTION_METER);
        png_write_info(png_, info_);
        if (grey) png_set_invert_mono(png_); // PNG grey: 0 is black
        return true;
    }
    bool writeRow(const uint8_t* packedRow) override {
        if (setjmp(png_jmpbuf(png_))) return fail();
        png_write_row(png_, packedRow);
        return true;
    }
    bool finish() override {
        if (setjmp(png_jmpbuf(png_))) return fail();
        png_write_end(png_, nullptr);
        png_destroy_write_struct(&png_, &info_);
        png_ = nullptr;
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) {
            error_ = "cannot write the PNG output: " + systemError(errno);
            return false;
        }
        return true;
    }

private:
    bool fail() {
        error_ = std::string("cannot write the PNG output: ") + message_.text;
        return false;
    }
    std::string path_;
    std::FILE* file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    PngMessage message_;
};

// Writes the whole picture; a function of its own because of the jump point.
bool writeGreyRows(std::FILE* file, const GreyImage& image, PngMessage& message) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, onPngError, onPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool looksLikePng(const std::vector<uint8_t>& head) {
    return head.size() >= 8 && png_sig_cmp(head.data(), 0, 8) == 0;
}

Bitmap readPng(const ImageSource& file, std::optional<int> threshold) {
    PngReading reading;
    reading.file = &file;
    reading.threshold = threshold;
    if (!decodePng(reading)) {
        if (reading.tooLarge) requireStorableSize(reading.image.width, reading.image.height);
        if (reading.tooManyColours)
            throw ToolError("PNG has more than two colours; give --threshold N (0-256) to make it bi-level");
        throw ToolError(std::string("unreadable PNG: ") + reading.message.text);
    }
    Bitmap& image = reading.image;
    // Bit 1 marks the second colour seen; make 1 the darker of the two.
    const bool flip = !threshold && (reading.colours == 1 ? reading.brightness[0] < 128
                                                          : reading.colours == 2 && reading.brightness[0] < reading.brightness[1]);
    if (flip) {
        invertBits(image.bits.data(), image.bits.size());
        reading.pageColours.swap();
    }
    reading.pageColours.applyTo(image);
    return std::move(reading.image);
}

void writeGreyPng(const GreyImage& image, const std::string& path) {
    std::FILE* file = openOutputStream(path);
    if (file == nullptr) throw ToolError("cannot write the PNG output: " + systemError(errno));
    PngMessage message;
    const bool written = writeGreyRows(file, image, message);
    if (std::fclose(file) != 0 && written) throw ToolError("cannot write the PNG output: " + systemError(errno));
    if (!written) throw ToolError(std::string("cannot write the PNG output: ") + message.text);
}

std::unique_ptr<RowSink> makePngSink(const std::string& path) { return std::make_unique<PngSink>(path); }

} // namespace kevo_tool
