/*
 * Compresses and restores bi-level bitmaps in memory through libtiff (CCITT G4) and jbigkit
 * (JBIG1), offered to callers as two Codec objects. The G4 half gives libtiff a set of callbacks
 * that treat a byte vector as its file; the JBIG half collects the encoder's output in the same
 * kind of vector. Decoding fills a bit buffer that the caller has already sized, and that size is
 * also what the result is checked against.
 */
#include "codecs.h"

#include <cstring>

extern "C" {
#include <jbig.h>
}
#include <tiffio.h>

namespace bench {
namespace {

// ---- CCITT G4 through libtiff -----------------------------------------------------------

struct TiffFile {
    std::vector<uint8_t>* bytes; // written (encode) or only read (decode)
    // May lie beyond the end after a seek: a read there gives nothing, a write grows the vector.
    uint64_t position;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* f = static_cast<TiffFile*>(handle);
    const uint64_t size = f->bytes->size();
    // The end test comes first because the unsigned subtraction would wrap. With 100 bytes,
    // position 90 and a count of 20, 10 are read.
    const uint64_t take = f->position >= size ? 0 : std::min<uint64_t>(size - f->position, static_cast<uint64_t>(count));
    if (take > 0) std::memcpy(buffer, f->bytes->data() + f->position, take);
    f->position += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t count) {
    auto* f = static_cast<TiffFile*>(handle);
    const uint64_t end = f->position + static_cast<uint64_t>(count);
    // Grows but never shrinks: libtiff also seeks back to patch offsets it wrote earlier, and
    // those bytes are replaced in place. With 100 bytes, 4 written at position 4 end at 8 and the
    // size stays 100.
    if (f->bytes->size() < end) f->bytes->resize(end);
    std::memcpy(f->bytes->data() + f->position, buffer, static_cast<size_t>(count));
    f->position = end;
    return count;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<TiffFile*>(handle);
    const auto base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes->size() : 0;
    // toff_t is unsigned, so a negative offset arrives wrapped and the sum wraps back: base 100
    // with -10 gives 90.
    f->position = base + offset;
    return f->position;
}

// The vector belongs to the caller and outlives the handle, so there is nothing to close.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffFile*>(handle)->bytes->size(); }

// Reading maps the file, as libtiff does with a real file: the strip is decoded in place.
int tiffMap(thandle_t handle, void** base, toff_t* size) {
    // The pointer holds only while the vector keeps its storage, which it does in decoding because
    // nothing is written.
    auto* f = static_cast<TiffFile*>(handle);
    *base = f->bytes->data();
    *size = f->bytes->size();
    return 1;
}
// Zero tells libtiff that there is no mapping. Encoding needs this, as each growth of the vector
// may move its bytes.
int tiffNoMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

bool g4Encode(const Image& image, Encoded& out, std::string& error) {
    out.bytes.clear();
    TiffFile file{&out.bytes, 0};
    TIFF* tif = TIFFClientOpen("g4", "w", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffNoMap,
                               tiffUnmap);
    if (tif == nullptr) {
        error = "TIFFClientOpen failed";
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Zero bits are white and set bits black.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole image is one strip, so strip 0 is all that has to be written here and read back in
    // g4Decode.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image.height));
    // libtiff takes a non-const buffer but does not change it for this compression.
    const tmsize_t written = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(image.bits.data()),
                                                   static_cast<tmsize_t>(image.bits.size()));
    uint64_t* stripBytes = nullptr;
    // Counts the compressed strip without the TIFF header and directory. It is read before
    // TIFFClose because the array belongs to the handle.
    if (written >= 0 && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &stripBytes) && stripBytes)
        out.payload = stripBytes[0];
    // Closing writes out the directory, so `out.bytes` is a complete file only after this.
    TIFFClose(tif);
    if (written < 0) error = "TIFFWriteEncodedStrip failed";
    return written >= 0;
}

bool g4Decode(const Encoded& in, Image& out, std::string& error) {
    TiffFile file{const_cast<std::vector<uint8_t>*>(&in.bytes), 0}; // only read
    TIFF* tif = TIFFClientOpen("g4", "r", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                               tiffUnmap);
    if (tif == nullptr) {
        error = "TIFFClientOpen failed";
        return false;
    }
    // A strip that decodes to fewer bytes than the buffer holds counts as a failure below.
    const tmsize_t got = TIFFReadEncodedStrip(tif, 0, out.bits.data(), static_cast<tmsize_t>(out.bits.size()));
    TIFFClose(tif);
    if (got != static_cast<tmsize_t>(out.bits.size())) error = "TIFFReadEncodedStrip failed";
    return got == static_cast<tmsize_t>(out.bits.size());
}

// ---- JBIG1 through jbigkit ----------------------------------------------------------------

void jbigOut(unsigned char* start, size_t length, void* file) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(file);
    // The encoder delivers its output in pieces, in order, so each is appended.
    bytes->insert(bytes->end(), start, start + length);
}

bool jbigEncode(const Image& image, Encoded& out, std::string&) {
    out.bytes.clear();
    // Sequential, one layer, the library's default options (as `pbmtojbg -q`). The encoder does
    // not write to the plane when it makes no lower-resolution layers.
    unsigned char* planes[1] = {const_cast<uint8_t*>(image.bits.data())};
    jbg_enc_state state;
    jbg_enc_init(&state, static_cast<unsigned long>(image.width), static_cast<unsigned long>(image.height), 1,
                 planes, jbigOut, &out.bytes);
    jbg_enc_layers(&state, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    // Here the payload is the entire stream, its header included, unlike the G4 figure.
    out.payload = out.bytes.size();
    return true;
}

bool jbigDecode(const Encoded& in, Image& out, std::string& error) {
    jbg_dec_state state;
    jbg_dec_init(&state);
    // The limits come from `out`, so its width and height must be set before the call.
    jbg_dec_maxsize(&state, static_cast<unsigned long>(out.width), static_cast<unsigned long>(out.height));
    size_t used = 0;
    const int result = jbg_dec_in(&state, const_cast<uint8_t*>(in.bytes.data()), in.bytes.size(), &used);
    // Data that stops early gives a status other than JBG_EOK. The size test must pass before the
    // copy, which reads and writes exactly that many bytes.
    bool ok = result == JBG_EOK && jbg_dec_getsize(&state) == out.bits.size();
    if (ok) {
        std::memcpy(out.bits.data(), jbg_dec_getimage(&state, 0), out.bits.size());
    } else {
        error = std::string("jbg_dec_in: ") + jbg_strerror(result);
    }
    // The decoded plane belongs to the state, so it is freed only after the copy.
    jbg_dec_free(&state);
    return ok;
}

} // namespace

const Codec& g4Codec() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const Codec codec{"g4", g4Encode, g4Decode};
    return codec;
}

const Codec& jbigCodec() {
    static const Codec codec{"jbig", jbigEncode, jbigDecode};
    return codec;
}

} // namespace bench
