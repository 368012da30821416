#include "codecs.h"

#include <cstring>

extern "C" {
#include <jbig.h>
}
#include <tiffio.h>

#include "tiff_memory.h"

namespace bench {
namespace {

// ---- CCITT G4 through libtiff -----------------------------------------------------------

bool g4Encode(const Image& image, Encoded& out, std::string& error) {
    out.bytes.clear();
    kevo_tool::TiffMemory file = kevo_tool::TiffMemory::writing(out.bytes);
    TIFF* tif = file.open("g4", "w");
    if (tif == nullptr) {
        error = "TIFFClientOpen failed";
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image.height));
    // libtiff takes a non-const buffer but does not change it for this compression.
    const tmsize_t written = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(image.bits.data()),
                                                   static_cast<tmsize_t>(image.bits.size()));
    uint64_t* stripBytes = nullptr;
    if (written >= 0 && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &stripBytes) && stripBytes)
        out.payload = stripBytes[0];
    TIFFClose(tif);
    if (written < 0) error = "TIFFWriteEncodedStrip failed";
    return written >= 0;
}

bool g4Decode(const Encoded& in, Image& out, std::string& error) {
    // Mapped, as libtiff maps a real file: the strip is decoded in place.
    kevo_tool::TiffMemory file = kevo_tool::TiffMemory::reading(in.bytes);
    TIFF* tif = file.open("g4", "r");
    if (tif == nullptr) {
        error = "TIFFClientOpen failed";
        return false;
    }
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
