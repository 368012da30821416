// make_seeds <pages dir> <output dir>: cuts the fuzz targets' seed corpora from real pages.
// From every PBM page it takes small crops where the page has the most detail, saves each with
// fltSave through the in-memory kernel, and writes
//   probe/       the first bytes of some of the files, and whole small files;
//   load/        the files, some with byte 19 (which the load fuzzer reads as the read-buffer
//                size) set to small sizes;
//   g4/          for the transcoders: 1 and a load seed; 0, the crop's size and its Group 4 code
//   round_trip/  the crops as the round-trip fuzzer reads them: two bytes of geometry, then
//                the packed rows; and a band of rows across the whole page as its wide
//                images, in run lengths.
// Without the pages folder it writes nothing and succeeds: the fuzzers then start from scratch.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Image;

Image crop(const Image& page, int32_t x0, int32_t y0, int32_t width, int32_t height) {
    Image out;
    out.width = width;
    out.height = height;
    out.bits.assign(static_cast<size_t>(out.rowBytes()) * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* row = page.row(y0 + y);
            if (row[(x0 + x) / 8] & (0x80 >> ((x0 + x) % 8)))
                out.bits[static_cast<size_t>(y * out.rowBytes() + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    return out;
}

// Colour changes along the rows of a crop: a measure of how much it has to code.
int64_t detail(const Image& image) {
    int64_t changes = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        int previous = 0;
        for (int32_t x = 0; x < image.width; ++x) {
            const int bit = (image.row(y)[x / 8] >> (7 - x % 8)) & 1;
            changes += bit != previous;
            previous = bit;
        }
    }
    return changes;
}

// The crop of this size with the most detail among a grid of places on the page.
Image busiestCrop(const Image& page, int32_t width, int32_t height) {
    width = std::min(width, page.width);
    height = std::min(height, page.height);
    Image best = crop(page, 0, 0, width, height);
    int64_t bestDetail = detail(best);
    for (int gy = 0; gy < 6; ++gy)
        for (int gx = 0; gx < 6; ++gx) {
            const int32_t x0 = (page.width - width) * gx / 5;
            const int32_t y0 = (page.height - height) * gy / 5;
            Image candidate = crop(page, x0, y0, width, height);
            const int64_t d = detail(candidate);
            if (d > bestDetail) {
                bestDetail = d;
                best = std::move(candidate);
            }
        }
    return best;
}

std::vector<uint8_t> saved(const Image& image) {
    kernel::reset();
    fuzz_host::SaveHost host("seed.kevo", image.width, image.height, image.bits.data());
    if (fuzz_host::save(host) != STATUS_OK) fuzz_host::fail("seed save failed");
    return kernel::file("seed.kevo").value();
}

// A band of rows as the round-trip fuzzer's wide image: width, then the run lengths of the
// rows in its byte code (lengths up to 127 as themselves, longer ones in steps of 40).
std::vector<uint8_t> wideInput(const Image& band, uint8_t controls) {
    std::vector<uint8_t> input = {static_cast<uint8_t>(band.width & 0xFF), static_cast<uint8_t>(0x80 | controls),
                                  static_cast<uint8_t>(band.width >> 8)};
    for (int32_t y = 0; y < band.height; ++y) {
        int32_t x = 0;
        int colour = 0;
        while (x < band.width) {
            int32_t end = x;
            while (end < band.width && ((band.row(y)[end / 8] >> (7 - end % 8)) & 1) == colour) ++end;
            const int32_t length = end - x;
            input.push_back(static_cast<uint8_t>(length < 128 ? length : std::min(255, 127 + (length + 20) / 40)));
            x = end;
            colour ^= 1;
        }
    }
    return input;
}

int32_t KEVO_CALL keepCode(uintptr_t user, const uint8_t* code, uint32_t count) {
    auto* out = reinterpret_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), code, code + count);
    return STATUS_OK;
}

// The Group 4 code of a KEVO file.
std::vector<uint8_t> g4Of(const std::vector<uint8_t>& file, int32_t width, int32_t height) {
    kernel::setFile("seed.kevo", file);
    std::vector<uint8_t> code;
    FltG4Request request{};
    request.fileName = "seed.kevo";
    request.width = width;
    request.height = height;
    request.readBufferSize = 4096;
    request.putCode = keepCode;
    request.userData = reinterpret_cast<uintptr_t>(&code);
    fuzz_host::require(fltLoadG4(&request) == STATUS_OK, "seed's Group 4 code");
    kernel::removeFile("seed.kevo");
    return code;
}

void put(const fs::path& path, const std::vector<uint8_t>& bytes) { testing_support::writeBytes(path, bytes); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <pages dir> <output dir>\n", argv[0]);
        return 2;
    }
    const fs::path pages = argv[1];
    const fs::path out = argv[2];
    for (const char* target : {"probe", "load", "round_trip", "g4"}) fs::create_directories(out / target);
    if (!fs::is_directory(pages)) {
        std::printf("make_seeds: no pages in %s, no seeds\n", pages.c_str());
        return 0;
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(pages))
        if (entry.path().extension() == ".pbm") found.push_back(entry.path());
    std::sort(found.begin(), found.end());

    // Round-trip crops fit its 511 x 512 limit; load crops may be larger.
    struct Size {
        int32_t width, height;
    };
    static constexpr Size ROUND_TRIP[] = {{96, 40}, {211, 24}, {333, 12}, {64, 64}, {500, 6}, {7, 30}};
    static constexpr Size LOAD[] = {{96, 40}, {211, 24}, {400, 150}, {1728, 16}, {17, 200}};
    int seeds = 0;
    for (const fs::path& path : found) {
        const auto page = testing_support::readPbm(path);
        if (!page || page->width == 0 || page->height == 0) continue;
        const std::string name = path.stem().string();
        for (const Size& size : ROUND_TRIP) {
            const Image image = busiestCrop(*page, size.width, size.height);
            std::vector<uint8_t> input = {static_cast<uint8_t>(image.width & 0xFF),
                                          static_cast<uint8_t>((image.width >> 8) | (seeds % 8) << 1)};
            input.insert(input.end(), image.bits.begin(), image.bits.end());
            put(out / "round_trip" / (name + "-" + std::to_string(image.width) + "x" + std::to_string(image.height)), input);
            ++seeds;
        }
        if (page->width <= MAX_WIDTH) {
            const Image band = busiestCrop(*page, page->width, 12);
            put(out / "round_trip" / (name + "-wide"), wideInput(band, static_cast<uint8_t>((seeds % 8) << 1)));
            ++seeds;
        }
        int n = 0;
        for (const Size& size : LOAD) {
            const Image image = busiestCrop(*page, size.width, size.height);
            std::vector<uint8_t> file = saved(image);
            const std::string stem = name + "-" + std::to_string(image.width) + "x" + std::to_string(image.height);
            if (n == 0) put(out / "probe" / stem, std::vector<uint8_t>(file.begin(), file.begin() + 18 + (seeds % 10)));
            if (file.size() < 200) put(out / "probe" / (stem + "-whole"), file);
            if (image.width < 8192 && image.height < 256) {
                // The transcoders' two directions: the file, and its Group 4 code after the size.
                std::vector<uint8_t> toG4 = {1};
                toG4.insert(toG4.end(), file.begin(), file.end());
                put(out / "g4" / (stem + "-kevo"), toG4);
                std::vector<uint8_t> fromG4 = {0, static_cast<uint8_t>(image.width & 0xFF),
                                               static_cast<uint8_t>(image.width >> 8),
                                               static_cast<uint8_t>(image.height & 0xFF), 0};
                const std::vector<uint8_t> code = g4Of(file, image.width, image.height);
                fromG4.insert(fromG4.end(), code.begin(), code.end());
                put(out / "g4" / (stem + "-g4"), fromG4);
            }
            if (n++ % 2 == 1) file[19] = static_cast<uint8_t>(2 + seeds % 5); // read buffers of 1 to 5 bytes
            put(out / "load" / stem, file);
            ++seeds;
        }
    }
    fuzz_host::requireKernelClean();
    std::printf("make_seeds: %d seeds from %zu pages in %s\n", seeds, found.size(), out.c_str());
    return 0;
}
