// The pages of the robustness tests: from the corpus, or a generated page when it is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace robustness {

using testing_support::Image;

// A page of printed matter: lines of "words" of ink blocks with ragged edges, a ruled box, a
// dithered picture. Deterministic for a given seed.
inline Image generatedPage(int32_t width, int32_t height, uint32_t seed) {
    Image image = testing_support::blankImage(width, height);
    std::mt19937 rng(seed);
    auto set = [&](int32_t x, int32_t y) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            image.bits[static_cast<size_t>(y) * static_cast<size_t>(image.rowBytes()) + static_cast<size_t>(x / 8)] |=
                static_cast<uint8_t>(0x80 >> (x % 8));
    };
    for (int32_t line = 40; line + 30 < height / 2; line += 36)
        for (int32_t x = 60; x < width - 80;) {
            const int32_t word = 20 + static_cast<int32_t>(rng() % 120);
            for (int32_t y = line; y < line + 24; ++y)
                for (int32_t i = x; i < x + word; ++i)
                    if ((rng() % 7) != 0 && ((i - x) % 11 < 8)) set(i, y);
            x += word + 12 + static_cast<int32_t>(rng() % 20);
        }
    for (int32_t x = 40; x < width - 40; ++x) {
        set(x, height / 2 + 10);
        set(x, height - 20);
    }
    for (int32_t y = height / 2 + 10; y < height - 20; ++y) {
        set(40, y);
        set(width - 41, y);
        for (int32_t x = width / 3; x < 2 * width / 3; ++x)
            if (rng() % 256 < static_cast<uint32_t>(255 * (x - width / 3) / (width / 3 + 1))) set(x, y);
    }
    return image;
}

// A real page from the corpus (by name), or a generated fax-sized page when the corpus is absent.
inline Image page(const std::string& name, uint32_t seed = 1) {
    if (auto dir = testing_support::corpusDir())
        if (auto image = testing_support::readPbm(*dir / (name + ".pbm"))) return *image;
    return generatedPage(1728, 1200, seed);
}

} // namespace robustness
