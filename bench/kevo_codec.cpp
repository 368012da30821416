// kevo as the benchmarks drive it: fltSave and fltLoad on the lean in-memory kernel, rows
// copied from a packed image and RunLists painted back into one, through the records and the
// painting that every host of ours shares (host_support/).
#include <kevo/filter.h>
#include <kevo/kernel_extras.h>

#include <cstring>

#include "codecs.h"
#include "filter_calls.h"
#include "run_painting.h"
#include "support/memory_kernel.h"

namespace bench {
namespace {

inline constexpr uint32_t READ_BUFFER_SIZE = 32768;
inline constexpr int32_t RESOLUTION = 300;

// Rows past the image's last repeat it from the top, so that a save can be of any height.
int32_t fillRow(void* user, int32_t row, uint8_t* buffer) {
    const auto* source = static_cast<const Image*>(user);
    std::memcpy(buffer, source->row(row % source->height), static_cast<size_t>(source->rowBytes()));
    return STATUS_OK;
}

int32_t save(const Image& source, int32_t height, const char* file) {
    std::vector<uint8_t> buffer(static_cast<size_t>(source.rowBytes()) + 1);
    kevo_host::SaveRows rows;
    rows.width = source.width;
    rows.height = height;
    rows.xResolution = RESOLUTION;
    rows.yResolution = RESOLUTION;
    rows.buffer = buffer.data();
    rows.fill = fillRow;
    rows.user = const_cast<Image*>(&source);
    return kevo_host::save(file, rows);
}

struct LoadHost {
    uint8_t* bits;
    size_t rowBytes;
    int32_t rows;
    uint32_t width;
};

// The host's side of a load: each RunList becomes a packed row of the bitmap (rows past the
// bitmap's last go over it again from the top).
int32_t KEVO_CALL putRow(uintptr_t userData, FltBitmap*, const void* runList, uint32_t, int32_t row, int32_t,
                         uintptr_t) {
    const auto* host = reinterpret_cast<const LoadHost*>(userData);
    uint8_t* const bits = host->bits + static_cast<size_t>(row % host->rows) * host->rowBytes;
    std::memset(bits, 0, host->rowBytes);
    return kevo_host::paintRuns(runList, host->width, bits) ? STATUS_OK : STATUS_BAD_STREAM;
}

int32_t load(const char* file, int32_t width, int32_t height, Image& target) {
    LoadHost host{target.bits.data(), static_cast<size_t>(target.rowBytes()), target.height,
                  static_cast<uint32_t>(width)};
    FltBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    const int32_t status = kevo_host::load(file, bitmap, putRow, &host, READ_BUFFER_SIZE);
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
