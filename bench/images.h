// The benchmark's images: pages read from raw PBM files and pages made here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Packed rows: pixel i of a row in bit 7 - i % 8 of byte i / 8, 1 = black, padding bits 0.
struct Image {
    std::string name;
    bool real = false; // a page of the corpus (enters the medians)
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits;

    int32_t rowBytes() const { return (width + 7) / 8; }
    uint64_t pixels() const { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
    uint8_t* row(int32_t y) { return bits.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes()); }
    const uint8_t* row(int32_t y) const {
        return bits.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes());
    }
};

Image blankImage(std::string name, int32_t width, int32_t height);

// A PBM page (the tests' reader), its padding bits cleared; nothing if the file is not one.
std::optional<Image> readPbm(const std::filesystem::path& path);

// Every *.pbm of `folder`, sorted by name (none if the folder is absent).
std::vector<Image> readCorpus(const std::filesystem::path& folder);

// A page of text-like lines: words of stroke glyphs at about 300 dpi, with paragraphs, a
// heading and a ruled box. Deterministic.
Image textPage(std::string name, int32_t width, int32_t height);

// Independent random pixels, black with probability 1/2. Deterministic.
Image noisePage(std::string name, int32_t width, int32_t height);

// `source` stacked on itself until `height` rows.
Image tallPage(std::string name, const Image& source, int32_t height);

} // namespace bench
