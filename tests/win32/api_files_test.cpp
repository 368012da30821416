// kevoapi.dll's path forms on Windows' own files, under wine: a page written, probed and read
// back; files that are absent, cut short or of another kind; a folder where a file should be.
// kevoEncodeFile writes in place here: a replaced file is written over.
#include <gtest/gtest.h>

#include <kevo/kevo.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "api_test_support.h"

namespace {

class ApiWin32Files : public testing::Test {
protected:
    void SetUp() override { dir_ = api_testing::scratchDir("kevo_api_win32_files"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string at(const char* name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

TEST_F(ApiWin32Files, APageWrittenOverAnOldFileIsProbedAndReadBack) {
    const api_testing::Image image = api_testing::generatedPage(203, 97);
    const std::string path = at("page.kevo");
    testing_support::writeBytes(path, std::vector<uint8_t>(5000, 'x'));
    KevoSettings settings{};
    kevoDefaultSettings(&settings);
    settings.xResolution = 200;
    ASSERT_EQ(kevoEncodeFile(path.c_str(), image.bits.data(), static_cast<size_t>(image.rowBytes()), image.width,
                             image.height, &settings),
              KEVO_OK);
    int status = 0;
    EXPECT_EQ(testing_support::readBytes(path), api_testing::encode(image, &status, &settings))
        << "the old file's longer bytes are gone";

    KevoInfo info{};
    ASSERT_EQ(kevoProbeFile(path.c_str(), &info), KEVO_OK);
    EXPECT_EQ(info.width, 203);
    EXPECT_EQ(info.xResolution, 200);
    uint8_t* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(kevoDecodeFile(path.c_str(), &out, &size, &info), KEVO_OK);
    ASSERT_EQ(size, image.bits.size());
    EXPECT_EQ(std::memcmp(out, image.bits.data(), size), 0);
    kevoFree(out);
}

TEST_F(ApiWin32Files, FilesThatCannotBeDecoded) {
    const api_testing::Image image = api_testing::generatedPage(64, 40);
    int status = 0;
    std::vector<uint8_t> cut = api_testing::encode(image, &status);
    cut.resize(28 + (cut.size() - 28) / 2);
    testing_support::writeBytes(at("cut.kevo"), cut);
    testing_support::writeBytes(at("page.pbm"), {'P', '4', '\n', '1', ' ', '1', '\n', 0x80});
    std::filesystem::create_directory(dir_ / "folder.kevo");
    const struct {
        const char* name;
        int status;
    } cases[] = {
        {"absent.kevo", KEVO_ERROR_FILE_OPEN},
        {"cut.kevo", KEVO_ERROR_FILE_READ},
        {"page.pbm", KEVO_ERROR_NOT_KEVO},
        {"folder.kevo", KEVO_ERROR_FILE_OPEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t* out = nullptr;
        size_t size = 0;
        KevoInfo info{};
        EXPECT_EQ(kevoDecodeFile(at(c.name).c_str(), &out, &size, &info), c.status);
        EXPECT_EQ(out, nullptr);
    }
    const api_testing::Image one = api_testing::generatedPage(8, 1);
    EXPECT_EQ(kevoEncodeFile(at("absent/page.kevo").c_str(), one.bits.data(), 1, 8, 1, nullptr),
              KEVO_ERROR_FILE_CREATE);
}

} // namespace
