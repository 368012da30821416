// kevo as the benchmarks drive it: fltSave and fltLoad on the lean in-memory kernel, rows
// copied from a packed image and RunLists filled back into one, as a host would.
#include <kevo/filter.h>
#include <kevo/host_kernel.h>

#include <cstring>

#include "codecs.h"
#include "support/memory_kernel.h"

namespace bench {
namespace {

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

} // namespace

const Codec& kevoCodec() {
    static const Codec codec{"kevo", kevoEncode, kevoDecode};
    return codec;
}

int32_t kevoSave(const Image& source, int32_t height, const std::string& file) {
    return save(source, height, file.c_str());
}

int32_t kevoLoad(const std::string& file, int32_t width, int32_t height, Image& target) {
    return load(file.c_str(), width, height, target);
}

} // namespace bench
