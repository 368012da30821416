#include "codecs.h"

#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <cstring>

extern "C" {
#include <jbig.h>
}
#include <tiffio.h>

#include "support/memory_kernel.h"

namespace bench {
namespace {

// ---- kevo -------------------------------------------------------------------------------

inline constexpr uint32_t READ_BUFFER_SIZE = 32768;
inline constexpr int32_t RESOLUTION = 300;

struct SaveHost {
    const Image* source;
    std::vector<uint8_t> rowBuffer;
    uint8_t paletteData[16]; // entry 0 at bytes 8..10 (white), entry 1 at 12..14 (black)
};

int32_t KEVO_CALL beginRows(FltBitmap*, uintptr_t* rowContext, int32_t, uintptr_t* userData, uint8_t** rowBuffer,
                            int32_t, uintptr_t, uintptr_t, uint8_t** paletteData) {
    auto* host = reinterpret_cast<SaveHost*>(*userData);
    *rowContext = 0;
    *rowBuffer = host->rowBuffer.data();
    *paletteData = host->paletteData;
    return STATUS_OK;
}

int32_t KEVO_CALL getRow(FltBitmap*, uintptr_t, uint8_t* rowBuffer, int32_t row, int32_t, uintptr_t userData,
                         uintptr_t, uintptr_t, uint8_t*) {
    const auto* host = reinterpret_cast<const SaveHost*>(userData);
    const Image& source = *host->source;
    std::memcpy(rowBuffer, source.row(row % source.height), static_cast<size_t>(source.rowBytes()));
    return STATUS_OK;
}

int32_t KEVO_CALL endRows(FltBitmap*, uintptr_t*, uintptr_t*, uint8_t**, uint8_t**) { return STATUS_OK; }

int32_t save(const Image& source, int32_t height, const char* file) {
    SaveHost host{&source, std::vector<uint8_t>(static_cast<size_t>(source.rowBytes()) + 1), {}};
    std::memset(host.paletteData + 8, 0xFF, 3);
    FltBitmap bitmap{};
    bitmap.width = source.width;
    bitmap.height = height;
    bitmap.xResolution = RESOLUTION;
    bitmap.yResolution = RESOLUTION;
    FltSaveRequest request{};
    request.fileName = file;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.userData = reinterpret_cast<uintptr_t>(&host);
    request.begin = beginRows;
    request.getRow = getRow;
    request.end = endRows;
    return fltSave(&request);
}

struct LoadHost {
    uint8_t* bits;
    size_t rowBytes;
    int32_t rows;
};

// Sets pixels start .. end - 1 (start < end) of a row of zeros.
[[gnu::always_inline]] inline void setOnes(uint8_t* row, int32_t start, int32_t end) {
    const int32_t first = start >> 3;
    const int32_t last = (end - 1) >> 3;
    const auto head = static_cast<uint8_t>(0xFF >> (start & 7));
    const auto tail = static_cast<uint8_t>(0xFF << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] = static_cast<uint8_t>(row[first] | (head & tail));
        return;
    }
    row[first] = static_cast<uint8_t>(row[first] | head);
    const int32_t middle = last - first - 1;
    if (middle > 16) {
        std::memset(row + first + 1, 0xFF, static_cast<size_t>(middle));
    } else {
        for (int32_t b = first + 1; b < last; ++b) row[b] = 0xFF;
    }
    row[last] = tail;
}

// The host's side of a load: each RunList becomes a packed row of the bitmap.
int32_t KEVO_CALL putRow(uintptr_t userData, FltBitmap*, const void* runList, uint32_t, int32_t row, int32_t,
                         uintptr_t) {
    const auto* host = reinterpret_cast<const LoadHost*>(userData);
    uint8_t* const bits = host->bits + static_cast<size_t>(row % host->rows) * host->rowBytes;
    const auto* list = static_cast<const uint8_t*>(runList);
    int32_t count;
    std::memcpy(&count, list, sizeof count);
    const auto* runs = reinterpret_cast<const int16_t*>(list + sizeof count);
    std::memset(bits, 0, host->rowBytes);
    int32_t x = 0;
    for (int32_t i = 1; i < count; i += 2) {
        x += runs[i - 1];
        const int32_t ones = runs[i];
        if (ones > 0) setOnes(bits, x, x + ones);
        x += ones;
    }
    return STATUS_OK;
}

int32_t load(const char* file, int32_t width, int32_t height, Image& target) {
    LoadHost host{target.bits.data(), static_cast<size_t>(target.rowBytes()), target.height};
    FltBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    FltLoadRequest request{};
    request.fileName = file;
    request.bitmap = &bitmap;
    request.putRow = putRow;
    request.readBufferSize = READ_BUFFER_SIZE;
    request.userData = reinterpret_cast<uintptr_t>(&host);
    const int32_t status = fltLoad(&request);
    if (bitmap.palette != 0) hostReleasePalette(bitmap.palette);
    return status;
}

const char* const SAVE_FILE = "bench-save.kevo";
const char* const LOAD_FILE = "bench-load.kevo";

bool kevoEncode(const Image& image, Encoded& out, std::string& error) {
    memory_kernel::attach(SAVE_FILE, &out.bytes);
    const int32_t status = save(image, image.height, SAVE_FILE);
    memory_kernel::detach(SAVE_FILE);
    out.payload = out.bytes.size();
    if (status != STATUS_OK) error = "fltSave returned " + std::to_string(status);
    return status == STATUS_OK;
}

bool kevoDecode(const Encoded& in, Image& out, std::string& error) {
    memory_kernel::attach(LOAD_FILE, const_cast<std::vector<uint8_t>*>(&in.bytes)); // only read
    const int32_t status = load(LOAD_FILE, out.width, out.height, out);
    memory_kernel::detach(LOAD_FILE);
    if (status != STATUS_OK) error = "fltLoad returned " + std::to_string(status);
    return status == STATUS_OK;
}

// ---- CCITT G4 through libtiff -----------------------------------------------------------

struct TiffFile {
    std::vector<uint8_t>* bytes; // written (encode) or only read (decode)
    uint64_t position;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* f = static_cast<TiffFile*>(handle);
    const uint64_t size = f->bytes->size();
    const uint64_t take = f->position >= size ? 0 : std::min<uint64_t>(size - f->position, static_cast<uint64_t>(count));
    if (take > 0) std::memcpy(buffer, f->bytes->data() + f->position, take);
    f->position += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t count) {
    auto* f = static_cast<TiffFile*>(handle);
    const uint64_t end = f->position + static_cast<uint64_t>(count);
    if (f->bytes->size() < end) f->bytes->resize(end);
    std::memcpy(f->bytes->data() + f->position, buffer, static_cast<size_t>(count));
    f->position = end;
    return count;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<TiffFile*>(handle);
    const auto base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes->size() : 0;
    f->position = base + offset;
    return f->position;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffFile*>(handle)->bytes->size(); }

// Reading maps the file, as libtiff does with a real file: the strip is decoded in place.
int tiffMap(thandle_t handle, void** base, toff_t* size) {
    auto* f = static_cast<TiffFile*>(handle);
    *base = f->bytes->data();
    *size = f->bytes->size();
    return 1;
}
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
    TiffFile file{const_cast<std::vector<uint8_t>*>(&in.bytes), 0}; // only read
    TIFF* tif = TIFFClientOpen("g4", "r", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                               tiffUnmap);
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
    out.payload = out.bytes.size();
    return true;
}

bool jbigDecode(const Encoded& in, Image& out, std::string& error) {
    jbg_dec_state state;
    jbg_dec_init(&state);
    jbg_dec_maxsize(&state, static_cast<unsigned long>(out.width), static_cast<unsigned long>(out.height));
    size_t used = 0;
    const int result = jbg_dec_in(&state, const_cast<uint8_t*>(in.bytes.data()), in.bytes.size(), &used);
    bool ok = result == JBG_EOK && jbg_dec_getsize(&state) == out.bits.size();
    if (ok) {
        std::memcpy(out.bits.data(), jbg_dec_getimage(&state, 0), out.bits.size());
    } else {
        error = std::string("jbg_dec_in: ") + jbg_strerror(result);
    }
    jbg_dec_free(&state);
    return ok;
}

} // namespace

const Codec& kevoCodec() {
    static const Codec codec{"kevo", kevoEncode, kevoDecode};
    return codec;
}

const Codec& g4Codec() {
    static const Codec codec{"g4", g4Encode, g4Decode};
    return codec;
}

const Codec& jbigCodec() {
    static const Codec codec{"jbig", jbigEncode, jbigDecode};
    return codec;
}

int32_t kevoSave(const Image& source, int32_t height, const std::string& file) {
    return save(source, height, file.c_str());
}

int32_t kevoLoad(const std::string& file, int32_t width, int32_t height, Image& target) {
    return load(file.c_str(), width, height, target);
}

} // namespace bench
