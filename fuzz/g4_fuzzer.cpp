// Any bytes through the transcoders. Byte 0 chooses the direction.
//   Even: bytes 1..4 are the page's width (0..8191) and height (0..255), the rest Group 4 code
//   for fltSaveG4. Only STATUS_OK or STATUS_BAD_STREAM may come back, and a file written must be
//   exactly the one fltSave writes of the rows it decodes to: never a wrong page.
//   Odd: the rest is a file for fltLoadG4, with its header's width and height (below 8192 and
//   256). fltLoadG4 must give fltLoad's verdict, and code that fltSaveG4 takes back into
//   the file fltSave writes of the rows fltLoad gives.
// Nothing may be left behind in the kernel.
#include <algorithm>

#include "fuzz_host.h"

using fuzz_host::require;

namespace {

struct Code {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

int32_t KEVO_CALL giveCode(uintptr_t user, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    auto* code = reinterpret_cast<Code*>(user);
    // Blocks of a few bytes, so that code words straddle them.
    const size_t n = std::min<size_t>({capacity, code->bytes.size() - code->at, 5});
    if (n > 0) std::memcpy(buffer, code->bytes.data() + code->at, n);
    code->at += n;
    *count = static_cast<uint32_t>(n);
    return STATUS_OK;
}

int32_t KEVO_CALL keepCode(uintptr_t user, const uint8_t* code, uint32_t count) {
    auto* out = reinterpret_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), code, code + count);
    return STATUS_OK;
}

// fltSaveG4 of `code` into "g4.kevo", at 300 dpi, white and black, as the save host saves.
int32_t saveFromG4(std::vector<uint8_t> code, int32_t width, int32_t height) {
    Code source{std::move(code)};
    FltSaveG4Request request{};
    request.fileName = "g4.kevo";
    request.width = width;
    request.height = height;
    request.xResolution = request.yResolution = 300;
    const uint8_t palette[2][3] = {{0xFF, 0xFF, 0xFF}, {0, 0, 0}};
    std::memcpy(request.palette, palette, sizeof palette);
    request.getCode = giveCode;
    request.userData = reinterpret_cast<uintptr_t>(&source);
    return fltSaveG4(&request);
}

// The file fltSave writes of `image`'s rows.
std::vector<uint8_t> savedOf(const testing_support::Image& image) {
    fuzz_host::SaveHost host("pixels.kevo", image);
    require(fuzz_host::save(host) == STATUS_OK, "save of decoded rows");
    std::vector<uint8_t> file = kernel::file("pixels.kevo").value_or(std::vector<uint8_t>{});
    kernel::removeFile("pixels.kevo");
    return file;
}

// The rows of the KEVO file `name`, which must load.
testing_support::Image rowsOf(const char* name, int32_t width, int32_t height) {
    fuzz_host::LoadHost host(name, width, height);
    fuzz_host::abortOnBrokenRows(host);
    host.keepImage = true;
    require(host.load() == STATUS_OK, "load of a written file");
    return host.image;
}

void fromG4(const uint8_t* data, size_t size) {
    uint8_t head[4] = {};
    std::memcpy(head, data, std::min<size_t>(size, sizeof head));
    const int32_t width = (head[0] | head[1] << 8) % 8192;
    const int32_t height = (head[2] | head[3] << 8) % 256;
    const std::vector<uint8_t> code(data + std::min<size_t>(size, 4), data + size);
    const int32_t status = saveFromG4(code, width, height);
    require(status == STATUS_OK || status == STATUS_BAD_STREAM, "fltSaveG4 status", status);
    if (status == STATUS_OK) {
        const std::vector<uint8_t> file = kernel::file("g4.kevo").value_or(std::vector<uint8_t>{});
        require(file == savedOf(rowsOf("g4.kevo", width, height)), "file unlike the pixels'");
    }
    kernel::removeFile("g4.kevo");
}

void toG4(const uint8_t* data, size_t size) {
    uint8_t header[28] = {};
    std::memcpy(header, data, std::min<size_t>(size, sizeof header));
    const int32_t width = (header[10] | header[11] << 8) % 8192;
    int32_t height = (header[12] | header[13] << 8) % 256;
    kernel::setFile("in.kevo", std::vector<uint8_t>(data, data + size));
    std::vector<uint8_t> code;
    FltG4Request request{};
    request.fileName = "in.kevo";
    request.width = width;
    request.height = height;
    request.readBufferSize = 4096;
    request.putCode = keepCode;
    request.userData = reinterpret_cast<uintptr_t>(&code);
    const int32_t status = fltLoadG4(&request);
    fuzz_host::LoadHost host("in.kevo", width, height);
    fuzz_host::abortOnBrokenRows(host);
    host.keepImage = true;
    const int32_t loaded = host.load();
    require(status == loaded, "fltLoadG4 and fltLoad disagree", status, loaded);
    require(status != STATUS_OK || request.rowsDone == height, "rows coded", request.rowsDone, height);
    if (status == STATUS_OK) {
        require(saveFromG4(code, width, height) == STATUS_OK, "fltSaveG4 of the code");
        const std::vector<uint8_t> file = kernel::file("g4.kevo").value_or(std::vector<uint8_t>{});
        require(file == savedOf(host.image), "code unlike the rows");
        kernel::removeFile("g4.kevo");
    }
    kernel::removeFile("in.kevo");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    kernel::reset();
    if (data[0] & 1)
        toG4(data + 1, size - 1);
    else
        fromG4(data + 1, size - 1);
    fuzz_host::requireKernelClean();
    return 0;
}
