// Helpers shared by the tests: the corpus of real pages, PBM files, bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A bi-level image as packed rows (pixel i of a row in bit 7 - i % 8 of byte i / 8, 1 = black).
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits; // height rows of (width + 7) / 8 bytes
    int32_t rowBytes() const { return (width + 7) / 8; }
    const uint8_t* row(int32_t y) const { return bits.data() + static_cast<size_t>(y) * rowBytes(); }
};

// A white image (every bit 0) of the given size.
Image blankImage(int32_t width, int32_t height);

// The packed rows of `image` with the padding bits after the last pixel of each row cleared.
std::vector<uint8_t> withoutPadding(const Image& image);

// Whether the run requires the corpus (KEVO_REQUIRE_CORPUS=1 in the environment, as CI sets it):
// tests that need it fail instead of skipping (support/corpus_test.h).
bool corpusRequired();

// Where the corpus is looked for: $KEVO_CORPUS_DIR, else the folder the build was configured with.
std::filesystem::path corpusFolder();
// The corpus folder, or nothing when it is absent (tests then skip).
std::optional<std::filesystem::path> corpusDir();
// Every PBM page of the corpus, sorted by name.
std::vector<std::filesystem::path> corpusPages();

std::vector<uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Reads a raw (P4) or plain (P1) PBM; nothing if it is not one.
std::optional<Image> readPbm(const std::filesystem::path& path);

std::string hex(const std::vector<uint8_t>& bytes);

} // namespace testing_support
