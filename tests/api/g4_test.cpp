// kevoTranscodeToG4 against libtiff's Group 4 coder: for the real pages and for generated ones
// (every width class, runs past 2560, solid and alternating pages, both palettes, bottom-up),
// the code is byte for byte the strip libtiff's encoder writes for the same rows, and libtiff's
// decoder reads the rows back from it. A truncated or damaged page gives no code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "api_test_support.h"
#include "support/corpus_test.h"
#include "support/libtiff_g4.h"

namespace {

using api_testing::Image;

struct Transcoded {
    int status = 0;
    KevoInfo info{};
    std::vector<uint8_t> code;
};

Transcoded transcode(const std::vector<uint8_t>& kevo) {
    Transcoded result;
    uint8_t* out = nullptr;
    size_t size = 0;
    result.status = kevoTranscodeToG4(kevo.data(), kevo.size(), &out, &size, &result.info);
    if (result.status == KEVO_OK) {
        EXPECT_NE(out, nullptr);
        result.code.assign(out, out + size);
    } else {
        EXPECT_EQ(out, nullptr);
    }
    kevoFree(out);
    return result;
}

// The code of `kevo` (the file of `image`) is libtiff's for the image's rows, and decodes to them.
void expectLibtiffCode(const std::vector<uint8_t>& kevo, const Image& image) {
    const Transcoded g4 = transcode(kevo);
    ASSERT_EQ(g4.status, KEVO_OK);
    EXPECT_EQ(g4.info.width, image.width);
    EXPECT_EQ(g4.info.height, image.height);
    const std::vector<uint8_t> rows = testing_support::withoutPadding(image);
    const std::vector<uint8_t> expected = testing_support::libtiffG4(rows, image.width, image.height);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(g4.code.size(), expected.size());
    EXPECT_TRUE(g4.code == expected) << "the code differs from libtiff's";
    const auto decoded = testing_support::libtiffRowsOfG4(g4.code, image.width, image.height);
    ASSERT_TRUE(decoded.has_value()) << "libtiff cannot decode the code";
    EXPECT_TRUE(*decoded == rows) << "libtiff decodes other rows";
}

Image pattern(int32_t width, int32_t height, const std::function<bool(int32_t, int32_t)>& black) {
    Image image = testing_support::blankImage(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (black(x, y))
                image.bits[static_cast<size_t>(y) * static_cast<size_t>(image.rowBytes()) + static_cast<size_t>(x / 8)] |=
                    static_cast<uint8_t>(0x80u >> (x % 8));
    return image;
}

TEST(G4Transcode, CorpusPagesGiveLibtiffsCode) {
    if (api_testing::referencePages().empty()) KEVO_NO_CORPUS("corpus or reference files absent");
    for (const api_testing::ReferencePage& page : api_testing::referencePages()) {
        SCOPED_TRACE(page.name);
        expectLibtiffCode(page.kevo, page.image);
    }
}

struct Case {
    std::string what;
    Image image;
};

// Pages of every width class: solid, alternating, blocks, strokes; and runs of every length.
const std::vector<Case>& generatedCases() {
    static const std::vector<Case> all = [] {
    std::vector<Case> cases;
        for (int32_t width : {1, 2, 3, 7, 8, 9, 63, 64, 65, 1728, 2559, 2560, 2561, 2623, 2624, 2625, 5121, 29999}) {
            const std::string w = " width " + std::to_string(width);
            cases.push_back({"white" + w, pattern(width, 5, [](int32_t, int32_t) { return false; })});
            cases.push_back({"black" + w, pattern(width, 5, [](int32_t, int32_t) { return true; })});
            cases.push_back({"checkerboard" + w, pattern(width, 6, [](int32_t x, int32_t y) { return ((x ^ y) & 1) != 0; })});
            cases.push_back({"blocks" + w, pattern(width, 20, [](int32_t x, int32_t y) { return ((x / 5 + y / 3) & 1) != 0; })});
            cases.push_back({"strokes" + w, api_testing::generatedPage(width, 40, static_cast<uint32_t>(width))});
        }
        // Every run length up to past 5120 in both colours and in both places of a horizontal mode:
        // row y holds alternating runs of y and y + 1 pixels, the next rows shift them.
        cases.push_back({"run lengths", pattern(12000, 60, [](int32_t x, int32_t y) {
                             const int32_t length = 1 + y * 97 % 5300;
                             return ((x + y) / length & 1) != 0;
                         })});
        cases.push_back({"every short run", pattern(3000, 130, [](int32_t x, int32_t y) {
                             return y < 65 ? ((x / (y + 1)) & 1) != 0 : ((x / (y - 64)) & 1) == 0;
                         })});
        cases.push_back({"long diagonal", pattern(6000, 50, [](int32_t x, int32_t y) { return x > y * 113 && x < y * 113 + 2700; })});
        return cases;
    }();
    return all;
}

// The default settings, the palette the other way round, a page stored bottom-up.
std::vector<KevoSettings> settingsCases() {
    std::vector<KevoSettings> all(3);
    for (KevoSettings& settings : all) kevoDefaultSettings(&settings);
    std::swap(all[1].palette[0], all[1].palette[1]);
    all[2].orientation = 1;
    return all;
}

TEST(G4Transcode, GeneratedPagesGiveLibtiffsCode) {
    const std::vector<KevoSettings> settings = settingsCases();
    for (const Case& c : generatedCases()) {
        SCOPED_TRACE(c.what);
        for (const KevoSettings& chosen : settings) {
            int status = 0;
            const std::vector<uint8_t> kevo = api_testing::encode(c.image, &status, &chosen);
            ASSERT_EQ(status, KEVO_OK);
            expectLibtiffCode(kevo, c.image);
        }
        // The code's bits are the file's: which colour is ink comes from the palette.
        int status = 0;
        const Transcoded g4 = transcode(api_testing::encode(c.image, &status, &settings[1]));
        EXPECT_EQ(std::memcmp(g4.info.palette[0], settings[1].palette[0], 3), 0);
        EXPECT_EQ(g4.info.orientation, 0);
        EXPECT_EQ(transcode(api_testing::encode(c.image, &status, &settings[2])).info.orientation, 2);
    }
}

struct Encoded {
    int status = 0;
    std::vector<uint8_t> file;
    int32_t fallbackRows = -1;
};

Encoded fromG4(const std::vector<uint8_t>& code, int32_t width, int32_t height, const KevoSettings* settings) {
    Encoded result;
    uint8_t* out = nullptr;
    size_t size = 0;
    result.status = kevoTranscodeFromG4(code.data(), code.size(), width, height, settings, &out, &size,
                                        &result.fallbackRows);
    if (out != nullptr) result.file.assign(out, out + size);
    EXPECT_EQ(out != nullptr, result.status == KEVO_OK);
    kevoFree(out);
    return result;
}

// From libtiff's code of a page, the file kevoEncode writes of its pixels, every row from its
// modes; and KEVO to Group 4 and back gives the file itself.
TEST(G4Transcode, FromG4GivesTheEncodersFileAndRoundTrips) {
    std::vector<Case> pages = generatedCases();
    for (const api_testing::ReferencePage& page : api_testing::referencePages()) pages.push_back({page.name, page.image});
    const std::vector<KevoSettings> settings = settingsCases();
    for (const Case& c : pages) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> libtiff =
            testing_support::libtiffG4(testing_support::withoutPadding(c.image), c.image.width, c.image.height);
        for (const KevoSettings& chosen : settings) {
            int status = 0;
            const std::vector<uint8_t> kevo = api_testing::encode(c.image, &status, &chosen);
            const Encoded encoded = fromG4(libtiff, c.image.width, c.image.height, &chosen);
            ASSERT_EQ(encoded.status, KEVO_OK);
            EXPECT_EQ(encoded.fallbackRows, 0);
            EXPECT_TRUE(encoded.file == kevo);
            EXPECT_TRUE(fromG4(transcode(kevo).code, c.image.width, c.image.height, &chosen).file == kevo);
        }
    }
}

TEST(G4Transcode, RefusesTruncatedAndDamagedPages) {
    int status = 0;
    const Image page = api_testing::generatedPage(300, 200);
    const std::vector<uint8_t> kevo = api_testing::encode(page, &status);
    ASSERT_EQ(status, KEVO_OK);
    for (size_t cut : {size_t{0}, size_t{10}, size_t{28}, size_t{29}, kevo.size() / 2, kevo.size() - 1}) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        const std::vector<uint8_t> truncated(kevo.begin(), kevo.begin() + static_cast<std::ptrdiff_t>(cut));
        const Transcoded g4 = transcode(truncated);
        uint8_t* pixels = nullptr;
        size_t size = 0;
        EXPECT_EQ(g4.status, kevoDecode(truncated.data(), truncated.size(), &pixels, &size, nullptr));
        EXPECT_NE(g4.status, KEVO_OK);
        kevoFree(pixels);
    }
    // Damage anywhere in the code: the same verdict as a decode; where the decode passes, the
    // code is libtiff's for the rows the decode gives.
    for (size_t at = 28; at < kevo.size(); at += 7) {
        std::vector<uint8_t> damaged = kevo;
        damaged[at] ^= 0x5A;
        const api_testing::Decoded decoded = api_testing::decode(damaged);
        const Transcoded g4 = transcode(damaged);
        ASSERT_EQ(g4.status, decoded.status) << "damage at " << at;
        if (g4.status == KEVO_OK) {
            const auto rows = testing_support::withoutPadding(decoded.image);
            EXPECT_TRUE(g4.code == testing_support::libtiffG4(rows, page.width, page.height)) << "damage at " << at;
        }
    }
    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(kevoTranscodeToG4(kevo.data(), kevo.size(), nullptr, &size, nullptr), KEVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kevoTranscodeToG4(nullptr, 5, &out, &size, nullptr), KEVO_ERROR_INVALID_ARGUMENT);
    const uint8_t notKevo[40] = {'P', '4'};
    EXPECT_EQ(kevoTranscodeToG4(notKevo, sizeof notKevo, &out, &size, nullptr), KEVO_ERROR_NOT_KEVO);
}

} // namespace
