// kevo thumbnail: the size of the picture, its grey levels by area, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace tool_tests {
namespace {

using testing_support::Image;

// Runs the tool's thumbnail command on small known pages and checks the PNG it writes. A page goes
// from rows or a seeded picture to PBM, through the tool's encode to a .kevo file, then through
// thumbnail to a PNG, which pngtopnm turns into numbers for Grey. The first two tests compare size
// and greys with values worked out from the share of black under each output pixel. The last one
// checks exit status, message and folder contents when the command must fail. Programs run inside
// the test's own folder, dir_, so bare file names and dir_ paths mean the same files.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<int> pixels;
};

class Thumbnail : public ToolTest {
protected:
    // The PNG's pixels as netpbm reads them, independently of the tool.
    Grey greyOf(const fs::path& png) {
        // Plain output is text: a magic word, width, height, the maximum value, then one number
        // per pixel, row by row. P2 marks a grey picture, so a bitmap or colour PNG fails the
        // check on the magic word.
        const Outcome read = tool({"pngtopnm", "-plain", png.string()});
        EXPECT_EQ(read.status, 0) << read.err;
        std::istringstream text(read.out);
        std::string magic;
        int maxValue = 0;
        Grey grey;
        text >> magic >> grey.width >> grey.height >> maxValue;
        EXPECT_EQ(magic, "P2");
        EXPECT_EQ(maxValue, 255);
        // The loop ends when no further number can be read, so a short picture shows up as a
        // shorter pixel list in the caller's comparison.
        for (int value = 0; text >> value;) grey.pixels.push_back(value);
        return grey;
    }

    fs::path kevoFile(const std::string& name, const Image& image, const std::vector<std::string>& options = {}) {
        writePbm(dir_ / (name + ".pbm"), image);
        std::vector<std::string> args = {"encode", "-q"};
        // Options must stand before the two file names, which are relative because the tool runs
        // in dir_.
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {name + ".pbm", name + ".kevo"});
        const Outcome encoded = kevo(args);
        EXPECT_EQ(encoded.status, 0) << encoded.err;
        return dir_ / (name + ".kevo");
    }
};

// An image from rows of '#' (black) and '.' (white).
Image drawn(const std::vector<std::string>& rows) {
    Image image = testing_support::blankImage(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '#')
                image.bits[y * static_cast<size_t>(image.rowBytes()) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return image;
}

TEST_F(Thumbnail, AveragesTheBlackAreaOfEveryOutputPixel) {
    REQUIRE_PROGRAMS("pngtopnm");
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        int size;
        std::vector<std::string> options;
        Grey expected;
        bool blackFirst = false; // the palette's colour 0 is black, colour 1 white
    };
    // Expected greys are 255 times the white share. One black pixel among the 16 under an output
    // pixel gives 255 * 15 / 16 = 239. For the split pixel, an output pixel spans 1.5 columns, 1
    // of them black, which leaves 255 / 3 = 85. Half black is 127.5 of darkness, rounded to 128,
    // so the grey is 127.
    const std::vector<Case> cases = {
        {"a page that fits keeps its pixels", {"#.#", ".#."}, 128, {}, {3, 2, {0, 255, 0, 255, 0, 255}}},
        {"halves", {"##..", "##.."}, 2, {}, {2, 1, {0, 255}}},
        {"a checkerboard is mid grey", {"#.#.", ".#.#", "#.#.", ".#.#"}, 2, {}, {2, 2, {127, 127, 127, 127}}},
        // Three pixels into two: the first output pixel is two thirds covered by the black one.
        {"a source pixel split between two", {"#..", "#.."}, 2, {}, {2, 1, {85, 255}}},
        {"thin strokes fade to grey", {"#.......", "........", "........", "........"}, 2, {}, {2, 1, {239, 255}}},
        {"a page stored bottom-up is turned upright", {"##", "..", "..", ".."}, 2, {"--orientation=2"},
         {1, 2, {255, 127}}},
        {"the palette says which colour is black", {"##..", "##.."}, 2, {}, {2, 1, {255, 0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path input = kevoFile("page", drawn(c.rows), c.options);
        if (c.blackFirst) { // the header's two palette entries (bytes 20 and 24) swapped
            auto bytes = testing_support::readBytes(input);
            // Only the first three bytes of each entry change places; bytes 23 and 27 stay. The
            // pixel data is untouched, so the same bits must now come out with black and white
            // exchanged.
            std::swap_ranges(bytes.begin() + 20, bytes.begin() + 23, bytes.begin() + 24);
            testing_support::writeBytes(input, bytes);
        }
        const Outcome made = kevo({"thumbnail", "--size", std::to_string(c.size), input.string(), "thumb.png"});
        // Stops the test here, because without a thumbnail there is nothing for greyOf to read.
        ASSERT_EQ(made.status, 0) << made.err;
        const Grey grey = greyOf(dir_ / "thumb.png");
        EXPECT_EQ(grey.width, c.expected.width);
        EXPECT_EQ(grey.height, c.expected.height);
        EXPECT_EQ(grey.pixels, c.expected.pixels);
    }
}

TEST_F(Thumbnail, FitsTheSizeWithTheAspectKeptAndKeepsTheAmountOfInk) {
    REQUIRE_PROGRAMS("pngtopnm");
    struct Case {
        int32_t width, height, size, expectedWidth, expectedHeight;
    };
    // Odd ratios, so that source pixels straddle output pixels both ways.
    for (const Case c : {Case{1001, 703, 97, 97, 68}, Case{703, 1001, 97, 68, 97}, Case{2000, 3, 256, 256, 1},
                         Case{5, 3000, 128, 1, 128}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.size));
        const Image picture = testPicture(c.width, c.height, 7);
        const fs::path input = kevoFile("page", picture);
        // The output name "-" sends the PNG to standard output, which outputTo directs into t.png
        // instead of the captured text.
        ASSERT_EQ(kevo({"thumbnail", "-s", std::to_string(c.size), input.string(), "-"}, outputTo(dir_ / "t.png")).status, 0);
        const Grey grey = greyOf(dir_ / "t.png");
        EXPECT_EQ(grey.width, c.expectedWidth);
        EXPECT_EQ(grey.height, c.expectedHeight);
        // Every output pixel holds its share of the black area, rounded: the mean darkness is the
        // page's share of black pixels to within half a grey level.
        double ink = 0;
        // Ink is counted in the picture in memory, not in the file, so the check spans encoding as
        // well as scaling.
        for (int32_t y = 0; y < picture.height; ++y)
            for (int32_t x = 0; x < picture.width; ++x) ink += (picture.row(y)[x / 8] >> (7 - x % 8)) & 1;
        double darkness = 0;
        for (const int value : grey.pixels) darkness += 255 - value;
        // Rounding moves a pixel by at most half a level, so the mean cannot move further than
        // that either.
        EXPECT_NEAR(darkness / static_cast<double>(grey.pixels.size()),
                    255 * ink / (static_cast<double>(c.width) * c.height), 0.5);
    }
}

TEST_F(Thumbnail, FailsWithoutLeavingAFile) {
    const fs::path good = kevoFile("good", testPicture(300, 200, 3));
    const auto bytes = testing_support::readBytes(good);
    // Half of a valid file: it starts as a real one but ends too early, unlike text.kevo, which is
    // wrong from its first byte.
    testing_support::writeBytes(dir_ / "cut.kevo", {bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)});
    writeText(dir_ / "text.kevo", "not a picture\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 1 goes with an input that cannot be read, and its message names the file; status 2
    // goes with a wrong command line.
    const std::vector<Case> cases = {
        {{"thumbnail", "cut.kevo", "out.png"}, 1, "cut.kevo: "},
        {{"thumbnail", "text.kevo", "out.png"}, 1, "text.kevo: "},
        {{"thumbnail", "missing.kevo", "out.png"}, 1, "missing.kevo: "},
        {{"thumbnail", "--size=0", "good.kevo", "out.png"}, 2, "--size wants a whole number from 1"},
        {{"thumbnail", "-s", "4097", "good.kevo", "out.png"}, 2, "--size wants a whole number from 1"},
        {{"thumbnail", "good.kevo"}, 2, "give one INPUT and one OUTPUT"},
    };
    for (const auto& c : cases) {
        // The argument before the last is the input's name, except in the final case, where it is
        // the word thumbnail.
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        const Outcome failed = kevo(c.args);
        EXPECT_EQ(failed.status, c.status);
        EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
        // The list includes hidden names, so a leftover temporary file fails the test just as an
        // out.png would. The harness has already removed its own stream files by then.
        EXPECT_EQ(entries(dir_), (std::vector<std::string>{"cut.kevo", "good.kevo", "good.pbm", "text.kevo"}));
    }
}

// A file manager runs the thumbnailer on every file it shows: a page of more pixels than its
// budget is refused at once, from its header, whatever its stream holds.
TEST_F(Thumbnail, RefusesAtOnceAPageOfMorePixelsThanItsBudget) {
    const fs::path good = kevoFile("good", testPicture(300, 200, 3));
    auto largest = testing_support::readBytes(good); // its header claiming 29999 x 65535
    largest[10] = 29999 & 0xff;
    largest[11] = 29999 >> 8;
    largest[12] = largest[13] = 0xff;
    testing_support::writeBytes(dir_ / "largest.kevo", largest);
    struct Case {
        std::vector<std::string> args;
        const char* refusal; // null: made
    };
    const std::vector<Case> cases = {
        {{"thumbnail", "largest.kevo", "out.png"},
         "kevo: largest.kevo: the page has 29999 x 65535 pixels, more than a thumbnail decodes (--max-pixels=150000000)"},
        {{"thumbnail", "--max-pixels=59999", "good.kevo", "out.png"},
         "kevo: good.kevo: the page has 300 x 200 pixels, more than a thumbnail decodes (--max-pixels=59999)"},
        {{"thumbnail", "--max-pixels=60000", "good.kevo", "out.png"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        fs::remove(dir_ / "out.png");
        const auto started = std::chrono::steady_clock::now();
        const Outcome run = kevo(c.args);
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(fs::exists(dir_ / "out.png"));
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(c.refusal) + "; no thumbnail made\n");
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
        // Under valgrind the tool's start alone takes about that long; the words above show
        // that the stream was never decoded (largest.kevo's would not decode).
        if (!underValgrind()) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        }
    }
    for (const char* wrong : {"--max-pixels=0", "--max-pixels=1965984466", "--max-pixels=many"})
        EXPECT_EQ(kevo({"thumbnail", wrong, "good.kevo", "out.png"}).status, 2) << wrong;
}

} // namespace
} // namespace tool_tests
