/*
 * Loads and prepares what the tests compare: packed images, whole files as bytes, and the corpus
 * pages. The environment is read afresh on each call, and corpusPages builds on corpusDir, which
 * builds on corpusFolder. readPbm takes a whole file through readBytes and parses it in memory
 * with one running offset, so header numbers and pixels must be taken in file order. Missing input
 * comes back as an empty result rather than an exception: an absent folder gives no pages and a
 * file that cannot be opened gives no bytes.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace testing_support {

Image blankImage(int32_t width, int32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    image.bits.assign(static_cast<size_t>(image.rowBytes()) * static_cast<size_t>(height), 0);
    return image;
}

std::vector<uint8_t> withoutPadding(const Image& image) {
    std::vector<uint8_t> bits = image.bits;
    const int32_t rowBytes = image.rowBytes();
    // Rows of whole bytes have no padding and must be left out: a shift by 0 would give the mask
    // 0x00 and wipe the last byte. For width 12 the shift is 4 and the mask's low byte is 0xF0,
    // which keeps four pixels.
    if (image.width % 8 != 0)
        for (int32_t y = 0; y < image.height; ++y)
            bits[static_cast<size_t>(y * rowBytes + rowBytes - 1)] &= static_cast<uint8_t>(0xFF00 >> (image.width % 8));
    return bits;
}

bool corpusRequired() {
    const char* required = std::getenv("KEVO_REQUIRE_CORPUS");
    // Only the exact value 1 counts; "true" or "yes" leaves the corpus optional.
    return required != nullptr && std::string_view(required) == "1";
}

std::filesystem::path corpusFolder() {
    const char* folder = std::getenv("KEVO_CORPUS_DIR");
    // An empty variable counts as unset. The last KEVO_CORPUS_DIR is the macro, not the
    // environment variable of the same name.
    return folder != nullptr && *folder != '\0' ? folder : KEVO_CORPUS_DIR;
}

std::optional<std::filesystem::path> corpusDir() {
    std::filesystem::path dir = corpusFolder();
    if (!std::filesystem::is_directory(dir)) return std::nullopt;
    return dir;
}

std::vector<std::filesystem::path> corpusPages() {
    std::vector<std::filesystem::path> pages;
    if (auto dir = corpusDir())
        for (const auto& entry : std::filesystem::directory_iterator(*dir))
            if (entry.path().extension() == ".pbm") pages.push_back(entry.path());
    // Directory iteration has no set order, so the sort is what makes runs repeatable.
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Reads the next header number, skipping white space and comments.
bool nextNumber(const std::vector<uint8_t>& bytes, size_t* at, long* number) {
    // A comment is skipped up to its line end, which the next turn takes as white space. Once a
    // number is read, *at is left on the byte just after its last digit.
    while (*at < bytes.size()) {
        if (bytes[*at] == '#') {
            while (*at < bytes.size() && bytes[*at] != '\n') ++*at;
        } else if (std::isspace(bytes[*at])) {
            ++*at;
        } else {
            break;
        }
    }
    if (*at >= bytes.size() || !std::isdigit(bytes[*at])) return false;
    *number = 0;
    while (*at < bytes.size() && std::isdigit(bytes[*at])) *number = *number * 10 + (bytes[(*at)++] - '0');
    return true;
}

} // namespace

std::optional<Image> readPbm(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '1')) return std::nullopt;
    size_t at = 2;
    long width = 0, height = 0;
    if (!nextNumber(bytes, &at, &width) || !nextNumber(bytes, &at, &height)) return std::nullopt;
    Image image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    const size_t rowBytes = static_cast<size_t>(image.rowBytes());
    image.bits.assign(rowBytes * static_cast<size_t>(height), 0);
    if (bytes[1] == '4') {
        // Exactly one byte may be skipped, because pixel data can itself look like white space.
        ++at; // the single white-space byte after the height
        // Too few pixel bytes reject the file, while extra bytes after the image are ignored.
        // Padding bits are copied as they stand in the file.
        if (bytes.size() < at + image.bits.size()) return std::nullopt;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), image.bits.size(), image.bits.begin());
        return image;
    }
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            while (at < bytes.size() && bytes[at] != '0' && bytes[at] != '1') ++at;
            if (at >= bytes.size()) return std::nullopt;
            // Plain pixels are single digits that need no space between them. Pixel 10 sets 0x80
            // >> 2 = 0x20 in byte 1 of its row.
            if (bytes[at++] == '1') image.bits[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    return image;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Room for two digits and the terminating null. The bytes 0x0A and 0xFF give "0A FF", and no
    // bytes give an empty string.
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X", bytes[i]);
        if (i) text += ' ';
        text += buffer;
    }
    return text;
}

} // namespace testing_support
