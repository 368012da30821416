// How the writers open an output (engine/outputs/output_file.h openOutput): from its start, a
// longer old file left without its tail (a stream and a TIFF, which libtiff extends at its end),
// and a link at the name refused with its target untouched.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "output_file.h"
#include "tiff_io.h"

namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class OutputOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kevo-output-open-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// A tiny one-page TIFF at `path`.
void writeTiff(const fs::path& path) {
    TIFF* tiff = kevo_tool::createTiff(path.string());
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    uint8_t row = 0x81;
    EXPECT_EQ(TIFFWriteScanline(tiff, &row, 0, 0), 1);
    TIFFClose(tiff);
}

TEST_F(OutputOpenTest, WritesFromTheStartAndLeavesNoTailOfALongerOldFile) {
    for (const std::string& old : {std::string(), std::string(100000, 'x')}) {
        SCOPED_TRACE(old.size());
        const fs::path path = folder_ / "out.pbm";
        writeBytes(path, old);
        std::FILE* file = kevo_tool::openOutputStream(path.string());
        ASSERT_NE(file, nullptr);
        std::fputs("P4\n8 1\n", file);
        EXPECT_EQ(std::fclose(file), 0);
        EXPECT_EQ(readBytes(path), "P4\n8 1\n");

        const fs::path fresh = folder_ / "fresh.tif", over = folder_ / "over.tif";
        writeTiff(fresh);
        writeBytes(over, old);
        writeTiff(over);
        EXPECT_EQ(readBytes(over), readBytes(fresh));
        fs::remove(fresh);
    }
}

TEST_F(OutputOpenTest, RefusesALinkAtTheNameAndLeavesItsTarget) {
    const fs::path target = folder_ / "someone-else's", link = folder_ / ".out.kevotmp";
    writeBytes(target, "kept");
    fs::create_symlink(target, link);
    errno = 0;
    EXPECT_EQ(kevo_tool::openOutputStream(link.string()), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(kevo_tool::createTiff(link.string()), nullptr);
    EXPECT_EQ(readBytes(target), "kept");
}

} // namespace
