/*
 * Loads the corpus pages and their saved files once per process, draws repeatable synthetic pages,
 * and wraps the C calls so that tests can compare plain vectors and structs. Encoded buffers from
 * the library are copied and released here, so callers own ordinary C++ values. A failing call is
 * passed back as its status and not asserted, which leaves a test free to expect an error.
 */
#include "api_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace api_testing {

const std::vector<ReferencePage>& referencePages() {
    // Filled by the first call; initialising a function-local static is thread-safe, and later
    // calls return the same vector.
    static const std::vector<ReferencePage> pages = [] {
        std::vector<ReferencePage> found;
        for (const auto& path : testing_support::corpusPages()) {
            const auto reference = path.parent_path() / "kevo" / (path.stem().string() + ".kevo");
            auto image = testing_support::readPbm(path);
            // A page that does not load, or has no file in the kevo folder beside it, is left out
            // silently.
            if (!image || !std::filesystem::exists(reference)) continue;
            found.push_back({path.stem().string(), std::move(*image), testing_support::readBytes(reference)});
        }
        return found;
    }();
    return pages;
}

Image generatedPage(int32_t width, int32_t height, uint32_t seed) {
    Image image = testing_support::blankImage(width, height);
    // Unsigned arithmetic wraps, so one seed draws the same page on every platform.
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly (bit 0 merely alternates), so they are
        // dropped.
        return state >> 8;
    };
    auto set = [&image](int32_t x, int32_t y) {
        // Pixel x = 10 sets 0x20 in byte 1; OR lets strokes overlap.
        image.bits[static_cast<size_t>(y) * static_cast<size_t>(image.rowBytes()) + static_cast<size_t>(x / 8)] |=
            static_cast<uint8_t>(0x80u >> (x % 8));
    };
    // The remainders below would divide by zero on an empty page.
    if (width == 0 || height == 0) return image;
    // Strokes of a few pixels, as letters are, and some solid blocks.
    const int32_t strokes = width * height / 64;
    for (int32_t i = 0; i < strokes; ++i) {
        const int32_t x = static_cast<int32_t>(next() % static_cast<uint32_t>(width));
        const int32_t y = static_cast<int32_t>(next() % static_cast<uint32_t>(height));
        const int32_t length = 1 + static_cast<int32_t>(next() % 9);
        const bool across = next() & 1;
        for (int32_t k = 0; k < length; ++k) {
            const int32_t px = across ? x + k : x, py = across ? y : y + k;
            if (px < width && py < height) set(px, py);
        }
    }
    for (int32_t block = 0; block < 3; ++block) {
        const int32_t x0 = static_cast<int32_t>(next() % static_cast<uint32_t>(width));
        const int32_t y0 = static_cast<int32_t>(next() % static_cast<uint32_t>(height));
        for (int32_t y = y0; y < std::min(height, y0 + 12); ++y)
            for (int32_t x = x0; x < std::min(width, x0 + 40); ++x) set(x, y);
    }
    return image;
}

std::vector<uint8_t> encode(const Image& image, int* status, const KevoSettings* settings) {
    uint8_t* out = nullptr;
    size_t size = 0;
    *status = kevoEncode(image.bits.data(), static_cast<size_t>(image.rowBytes()), image.width, image.height,
                         settings, &out, &size);
    // Null and zero from above make an empty vector if a failing call leaves them untouched.
    std::vector<uint8_t> bytes(out, out + size);
    kevoFree(out);
    return bytes;
}

std::filesystem::path scratchDir(const std::string& name) {
    const auto dir = std::filesystem::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

Decoded decode(const std::vector<uint8_t>& bytes) {
    Decoded decoded;
    // The probe runs first because its width and height size the buffer; the decode's status then
    // replaces its own.
    decoded.status = kevoProbe(bytes.data(), bytes.size(), &decoded.info);
    decoded.image = testing_support::blankImage(std::max(decoded.info.width, 0), std::max(decoded.info.height, 0));
    decoded.status = kevoDecodeInto(bytes.data(), bytes.size(), decoded.image.bits.data(), decoded.image.bits.size(),
                                    static_cast<size_t>(decoded.image.rowBytes()), &decoded.info,
                                    &decoded.rowsDecoded);
    return decoded;
}

} // namespace api_testing
