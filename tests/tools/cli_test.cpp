// End-to-end tests of the kevo tool: every test runs the built binary (and, where it helps,
// netpbm and libtiff's tools as independent producers and readers) on files in a fresh folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/corpus_test.h"
#include "tool_harness.h"

namespace tool_tests {
namespace {

using testing_support::readBytes;
using testing_support::writeBytes;

// The row number in "PREFIX<row> of <height>", or -1 when the text holds no such line.
long failedRow(const std::string& text, const std::string& prefix, int height) {
    // Reads the number between the prefix and " of <height>": for "at row 200 of 400" and a height
    // of 400 the result is 200. The -1 cannot be mistaken for a row, so callers need just one
    // comparison to check both the wording and the number.
    const auto at = text.find(prefix);
    if (at == std::string::npos) return -1;
    const size_t start = at + prefix.size();
    const size_t end = text.find_first_not_of("0123456789", start);
    // An end equal to the start means no digits follow the prefix; no end at all means the text
    // stops inside the number, so " of" is missing.
    if (end == start || end == std::string::npos) return -1;
    const std::string of = " of " + std::to_string(height);
    // The height must match too, which ties the message to the picture the test made.
    if (text.compare(end, of.size(), of) != 0) return -1;
    return std::stol(text.substr(start, end - start));
}

using KevoTool = ToolTest;

// ---- PBM, batch mode and the reference files -------------------------------------------------

TEST_F(KevoTool, BatchEncodeGivesTheReferenceFilesAndBatchDecodeGivesThePagesBack) {
    const auto pages = testing_support::corpusPages();
    if (pages.empty()) KEVO_NO_CORPUS("corpus absent");
    // Four jobs here and three for decoding below, so both directions also run with several files
    // in progress at once.
    std::vector<std::string> encode = {"encode", "-j", "4", "-d", "kevo"};
    for (const auto& p : pages) encode.push_back(p.string());
    const Outcome encoded = kevo(encode);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const std::string count = std::to_string(pages.size());
    // Without -q the summary goes to standard error. Both numbers must equal the page count, so a
    // page left out shows here.
    EXPECT_NE(encoded.err.find("encoded " + count + " of " + count + " files"), std::string::npos) << encoded.err;

    // Uses the long option names and places -q after -d, so the other spellings of the options are
    // covered along the way.
    std::vector<std::string> decode = {"decode", "--jobs=3", "--directory", "back", "-q"};
    for (const auto& p : pages) {
        // The reference for a page lies in a folder named kevo beside it, under the same name
        // without its extension.
        const fs::path reference = p.parent_path() / "kevo" / (p.stem().string() + ".kevo");
        const fs::path mine = dir_ / "kevo" / (p.stem().string() + ".kevo");
        if (fs::exists(reference)) {
            EXPECT_TRUE(readBytes(mine) == readBytes(reference)) << mine << " vs " << reference;
        }
        // Where a reference exists it is decoded instead of the file just made, so decoding is
        // checked on data that this run did not produce.
        decode.push_back(fs::exists(reference) ? reference.string() : mine.string());
    }
    const Outcome decoded = kevo(decode);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    for (const auto& p : pages) expectSamePixels(dir_ / "back" / (p.stem().string() + ".pbm"), p);
}

// Puts one good input before a broken and a missing one. The good one must still be written, and
// each failure must get a line of its own.
TEST_F(KevoTool, BatchGoesOnPastAFailedFileAndReportsIt) {
    const fs::path small = page("pages/dreyfus1.pbm", 329, 400, 1);
    // The header ends after the width, so the file fails while it is being parsed, unlike
    // missing.pbm, which fails on opening.
    writeBytes(dir_ / "bad.pbm", {'P', '4', '\n', '9'});
    const Outcome run = kevo({"encode", "-j", "2", "-d", "out", small.string(), "bad.pbm", "missing.pbm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kevo: bad.pbm: not a valid PBM header"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kevo: missing.pbm: cannot open: No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("encoded 1 of 3 files"), std::string::npos) << run.err;
    // The listing also shows names that start with a dot, so it proves that the failed inputs left
    // no temporary file either.
    EXPECT_EQ(entries(dir_ / "out"), std::vector<std::string>{"dreyfus1.kevo"});
}

// A malformed header is that file's error, whatever the reader met in it: the batch, its report
// and its summary go on, and so does verify --against such an original.
TEST_F(KevoTool, MalformedHeadersFailTheirFileAndTheBatchGoesOn) {
    const fs::path good = page("good.pbm", 64, 20, 1);
    const std::vector<std::pair<const char*, std::string>> headers = {
        {"width-without-value.pam", "P7\nWIDTH \nENDHDR\n"}, // 18 bytes
        {"tupltype-without-value.pam", "P7\nTUPLTYPE\t\nENDHDR\n"},
        {"height-tab.pam", "P7\nWIDTH 2\nHEIGHT\t \nDEPTH 1\nMAXVAL 1\nENDHDR\n"},
    };
    std::vector<std::string> batch = {"encode", "--report", "r.jsonl", "-d", "out"};
    for (const auto& [name, text] : headers) {
        writeText(dir_ / name, text);
        batch.push_back(name);
    }
    batch.push_back("good.pbm");
    const Outcome run = kevo(batch);
    EXPECT_EQ(run.status, 1);
    for (const auto& [name, text] : headers)
        EXPECT_NE(run.err.find("kevo: " + std::string(name) + ": not a valid PAM header"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("encoded 1 of 4 files"), std::string::npos) << run.err;
    EXPECT_EQ(jsonLines(readText(dir_ / "r.jsonl")).size(), 4u);
    EXPECT_EQ(entries(dir_ / "out"), std::vector<std::string>{"good.kevo"});

    const Outcome verify = kevo({"verify", "--against", "width-without-value.pam", "out/good.kevo"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.err.find("the original width-without-value.pam: not a valid PAM header"), std::string::npos)
        << verify.err;
}

TEST_F(KevoTool, BatchRefusesInputsThatWouldShareAnOutput) {
    // The folders stay empty: neither x.pbm exists. The refusal must therefore come from the names
    // alone, before an input is opened; otherwise the status would be 1 for missing files.
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    const Outcome run = kevo({"encode", "-d", "out", "a/x.pbm", "b/x.pbm"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("would both be written to out/x.kevo"), std::string::npos) << run.err;
}

TEST_F(KevoTool, PlainPbmWithCommentsAndOddWidth) {
    // The last row alternates from the first pixel to the last: the most runs a row can have.
    const std::string plain = "P1\n# hi\n11 3\n10000000001\n0 1 1 1 1 1 1 1 1 1 0\n10101010101\n";
    // The three rows are written with and without spaces between the digits, and a comment stands
    // in the header; plain PBM allows all of this.
    writeText(dir_ / "plain.pbm", plain);
    ASSERT_EQ(kevo({"encode", "plain.pbm", "plain.kevo"}).status, 0);
    ASSERT_EQ(kevo({"decode", "plain.kevo", "raw.pbm"}).status, 0);
    Image expected;
    expected.width = 11;
    expected.height = 3;
    // Two bytes a row, the 11 pixels followed by 5 zero bits. In the first row the last pixel is
    // the third bit of byte 1, giving 0x20; the second row starts with 0 and seven ones, 0x7F; the
    // third alternates as 0xAA 0xA0.
    expected.bits = {0x80, 0x20, 0x7F, 0xC0, 0xAA, 0xA0};
    writePbm(dir_ / "expected.pbm", expected);
    expectSamePixels(dir_ / "raw.pbm", dir_ / "expected.pbm");
}

TEST_F(KevoTool, EmptyImagesRoundTripAsPbmUnlessTheyHaveNoRows) {
    // netpbm refuses "P4 5 0": a picture of no rows is refused by encode, which no decode could
    // write, and as PBM output of a file made elsewhere; nothing is left either way.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 0}, {5, 0}, {0, 3}, {1, 1}}) {
        writePbm(dir_ / "in.pbm", testing_support::blankImage(w, h));
        // The resolution is given so that no warning about it appears: the refusal is compared
        // with the whole of standard error.
        const Outcome encoded = kevo({"encode", "--default-dpi=300", "in.pbm", "e.kevo"});
        if (h == 0) {
            EXPECT_EQ(encoded.status, 1) << w << "x" << h;
            EXPECT_EQ(encoded.err, "kevo: in.pbm: an image of 0 rows, which no decoded format can hold; nothing was written\n");
            EXPECT_FALSE(fs::exists(dir_ / "e.kevo"));
            // encode refuses to make such a file, so its bytes are put together by hand to reach
            // the check in decode. The width goes into a single byte, which is enough for the 0
            // and 5 used here.
            writeBytes(dir_ / "e.kevo", {'Q', 'B', 'V', 'X', 1, 0, 0, 0, 1, 0, static_cast<uint8_t>(w), 0, 0, 0, 44, 1, 44, 1,
                                         2, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            const Outcome run = kevo({"decode", "e.kevo", "out.pbm"});
            EXPECT_EQ(run.status, 1) << w << "x" << h;
            // The message names the output and not the input, because it is PBM that cannot hold
            // the picture.
            EXPECT_EQ(run.err, "kevo: out.pbm: an image of 0 rows cannot be written as PBM (netpbm refuses it)\n");
            EXPECT_FALSE(fs::exists(dir_ / "out.pbm"));
            // The next pass without rows checks that encode created no e.kevo, so the one made by
            // hand has to go first.
            fs::remove(dir_ / "e.kevo");
            continue;
        }
        // Rows without width are accepted: 0 x 3 must survive the round trip just as 1 x 1 does.
        ASSERT_EQ(encoded.status, 0) << w << "x" << h << encoded.err;
        const Outcome run = kevo({"decode", "e.kevo", "out.pbm"});
        ASSERT_EQ(run.status, 0) << w << "x" << h << run.err;
        expectSamePixels(dir_ / "out.pbm", dir_ / "in.pbm");
    }
}

// ---- TIFF and PNG ----------------------------------------------------------------------------

TEST_F(KevoTool, TiffInputsOfEveryKindEncodeTheSamePixels) {
    REQUIRE_PROGRAMS("pnmtotiff", "tiffcp");
    const fs::path source = page("pages/dreyfus1.pbm", 329, 400, 1); // 329 pixels wide: rows end inside a byte
    struct Case {
        const char* name;
        std::vector<std::string> make;
    };
    const std::vector<Case> cases = {
        {"g4.tif", {"pnmtotiff", "-g4", source.string()}},
        {"g3.tif", {"pnmtotiff", "-g3", source.string()}},
        {"g3-2d.tif", {"pnmtotiff", "-g3", "-2d", "-fill", source.string()}},
        {"plain.tif", {"pnmtotiff", "-none", "-minisblack", source.string()}},
        {"packbits.tif", {"pnmtotiff", "-packbits", "-rowsperstrip=7", source.string()}},
        {"lzw.tif", {"pnmtotiff", "-lzw", "-msb2lsb", source.string()}},
    };
    for (const auto& c : cases) {
        const Outcome made = tool(c.make, outputTo(dir_ / c.name));
        ASSERT_EQ(made.status, 0) << c.name << made.err;
    }
    ASSERT_EQ(tool({"tiffcp", "-t", "-w", "16", "-l", "32", "-c", "g4", "g4.tif", "tiled.tif"}).status, 0);
    ASSERT_EQ(tool({"tiffcp", "-f", "lsb2msb", "-c", "g4", "g4.tif", "lsb.tif"}).status, 0);
    ASSERT_EQ(tool({"tiffcp", "-f", "lsb2msb", "-c", "none", "g4.tif", "lsb-plain.tif"}).status, 0);
    for (const auto* name : {"g4.tif", "g3.tif", "g3-2d.tif", "plain.tif", "packbits.tif", "lzw.tif", "lsb.tif",
                             "lsb-plain.tif", "tiled.tif"}) {
        const Outcome run = kevo({"encode", name, "page.kevo"});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err.find("data follows"), std::string::npos) << name << ": " << run.err;
        ASSERT_EQ(kevo({"decode", "page.kevo", "page.pbm"}).status, 0) << name;
        expectSamePixels(dir_ / "page.pbm", source);
    }
}

// A TIFF or PNG is read where its reader asks, not whole: a small page padded to 256 MiB costs
// no more memory than the page itself, and the padding is named as the PBM reader names it.
TEST_F(KevoTool, TiffAndPngAreReadAsFarAsTheImageGoesAndDataPastItIsNamed) {
    REQUIRE_PROGRAMS("pnmtotiff", "tiffcp", "pnmtopng");
    const fs::path source = page("page.pbm", 329, 400, 1);
    ASSERT_EQ(tool({"pnmtotiff", "-g4", source.string()}, outputTo(dir_ / "g4.tif")).status, 0);
    ASSERT_EQ(tool({"pnmtopng", source.string()}, outputTo(dir_ / "page.png")).status, 0);
    ASSERT_EQ(tool({"tiffcp", "g4.tif", "g4.tif", "two.tif"}).status, 0);
    const auto padded = [&](const char* from, const char* to, std::uintmax_t size) {
        fs::copy_file(dir_ / from, dir_ / to);
        fs::resize_file(dir_ / to, size); // zeros, as truncate(1) pads
    };
    constexpr std::uintmax_t PADDED = std::uintmax_t{256} << 20;
    padded("g4.tif", "huge.tif", PADDED); // first: the test's largest child so far
    const Outcome huge = kevo({"encode", "--default-dpi=300", "huge.tif", "huge.kevo"});
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_EQ(huge.status, 0) << huge.err;
    EXPECT_EQ(huge.err, "kevo: huge.tif: warning: data follows the image; it is ignored\n");
    if (!underValgrind()) { // whose own memory is counted too
        EXPECT_LT(children.ru_maxrss, 128 * 1024) << "KiB at most for a page of 16 KiB in a file of 256 MiB";
    }
    fs::remove(dir_ / "huge.tif");

    padded("g4.tif", "sixteen.tif", fs::file_size(dir_ / "g4.tif") + 16);
    padded("page.png", "one.png", fs::file_size(dir_ / "page.png") + 1);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool trailing;
    };
    const std::vector<Case> cases = {
        {"g4.tif", {}, false}, {"two.tif", {"--page=2"}, false}, {"page.png", {}, false},
        {"sixteen.tif", {}, true}, {"one.png", {}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"encode", "--default-dpi=300"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.name, "page.kevo"});
        const Outcome run = kevo(args);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, c.trailing ? "kevo: " + std::string(c.name) + ": warning: data follows the image; it is ignored\n" : "")
            << c.name;
        ASSERT_EQ(kevo({"decode", "page.kevo", "back.pbm"}).status, 0) << c.name;
        expectSamePixels(dir_ / "back.pbm", source);
    }
}

// Group 4 TIFF pages of other encoders give the bytes of the same page encoded from its PBM:
// plain ones are coded from their code words, the rest (strips of a few rows, the other fill
// order, min-is-black, tiles) from their pixels.
TEST_F(KevoTool, GroupFourTiffsOfOtherEncodersGiveThePixelsFile) {
    REQUIRE_PROGRAMS("pnmtotiff", "tiffcp", "convert");
    for (const auto& [name, width, height] : {std::tuple{"pages/dreyfus1.pbm", 329, 400}, {"pages/ccitt8.pbm", 1728, 600}}) {
        const fs::path source = page(name, width, height, 1);
        ASSERT_EQ(kevo({"encode", "--xres=300", "--yres=300", source.string(), "reference.kevo"}).status, 0);
        const std::vector<std::vector<std::string>> makers = {
            {"pnmtotiff", "-g4", "-rowsperstrip=100000", source.string()},
            {"pnmtotiff", "-g4", "-rowsperstrip=7", source.string()},
            {"pnmtotiff", "-none", "-miniswhite", source.string()},
        };
        for (size_t i = 0; i < makers.size(); ++i) ASSERT_EQ(tool(makers[i], outputTo(dir_ / ("made" + std::to_string(i) + ".tif"))).status, 0);
        const std::vector<std::vector<std::string>> more = {
            {"convert", source.string(), "-compress", "Group4", "-define", "tiff:rows-per-strip=100000", "im.tif"},
            {"convert", source.string(), "-compress", "Group4", "im-strips.tif"},
            {"tiffcp", "-c", "g4", "-r", "100000", "made2.tif", "cp.tif"},
            {"tiffcp", "-c", "g4", "-f", "lsb2msb", "made2.tif", "cp-lsb.tif"},
            {"tiffcp", "-c", "g4", "-t", "-w", "64", "-l", "64", "made2.tif", "cp-tiled.tif"},
            {"tiffcp", "-c", "g4", "made0.tif", "cp-again.tif"},
        };
        for (const auto& make : more) ASSERT_EQ(tool(make).status, 0) << make[0];
        std::vector<std::string> tiffs = {"made0.tif", "made1.tif", "im.tif", "im-strips.tif", "cp.tif", "cp-lsb.tif",
                                          "cp-tiled.tif", "cp-again.tif"};
        if (haveProgram("gs")) {
            ASSERT_EQ(kevo({"decode", "reference.kevo", "page.pdf"}).status, 0);
            ASSERT_EQ(tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r300",
                            "-sOutputFile=gs.tif", "page.pdf"}).status, 0);
            tiffs.push_back("gs.tif"); // its own encoder; the page comes back at its own size
        }
        for (const std::string& tiff : tiffs) {
            SCOPED_TRACE(std::string(name) + ", " + tiff);
            ASSERT_EQ(kevo({"encode", "--xres=300", "--yres=300", tiff, "from-tiff.kevo"}).status, 0);
            if (tiff == "gs.tif") {
                // Against the pixels Ghostscript wrote, through the PBM path.
                ASSERT_EQ(tool({"tifftopnm", "gs.tif"}, outputTo(dir_ / "gs.pbm")).status, 0);
                ASSERT_EQ(kevo({"encode", "--xres=300", "--yres=300", "gs.pbm", "gs-pixels.kevo"}).status, 0);
                EXPECT_TRUE(readBytes(dir_ / "from-tiff.kevo") == readBytes(dir_ / "gs-pixels.kevo"));
            } else {
                EXPECT_TRUE(readBytes(dir_ / "from-tiff.kevo") == readBytes(dir_ / "reference.kevo"));
            }
        }
    }
}

// Joins two TIFF files that differ in size and resolution, and checks that --page picks the pixels
// and the resolution of the same page.
TEST_F(KevoTool, TiffPagesAndResolution) {
    REQUIRE_PROGRAMS("pnmtotiff", "tiffcp");
    const fs::path first = page("pages/dreyfus1.pbm", 329, 400, 1);
    const fs::path second = page("pages/xvlogo.pbm", 480, 270, 2);
    // The two resolutions differ so that a mix-up of x and y would show in the info line. The
    // second file is made without any and comes out as 300 x 300.
    ASSERT_EQ(tool({"pnmtotiff", "-g4", "-xresolution=200", "-yresolution=100", first.string()},
                   outputTo(dir_ / "a.tif")).status, 0);
    ASSERT_EQ(tool({"pnmtotiff", "-g4", second.string()}, outputTo(dir_ / "b.tif")).status, 0);
    ASSERT_EQ(tool({"tiffcp", "a.tif", "b.tif", "both.tif"}).status, 0);

    ASSERT_EQ(kevo({"encode", "--page", "1", "both.tif", "one.kevo"}).status, 0);
    ASSERT_EQ(kevo({"encode", "--page", "2", "both.tif", "two.kevo"}).status, 0);
    ASSERT_EQ(kevo({"decode", "two.kevo", "two.pbm"}).status, 0);
    expectSamePixels(dir_ / "two.pbm", second);
    const Outcome info = kevo({"info", "one.kevo", "two.kevo"});
    EXPECT_NE(info.out.find("one.kevo: KEVO Proprietary, 329 x 400, 1 bpp, 200 x 100 dpi"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("two.kevo: KEVO Proprietary, 480 x 270, 1 bpp, 300 x 300 dpi"), std::string::npos) << info.out;

    // Pages count from 1. A page beyond the end is a failure of the input, hence status 1, because
    // it shows only once the file has been read.
    const Outcome missing = kevo({"encode", "--page=3", "both.tif", "three.kevo"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "kevo: both.tif: TIFF has 2 pages, no page 3\n");
}

// Builds one picture as six kinds of PNG. Each has just two colours once it is laid over white, so
// none needs a threshold, and the darker one has to become black.
TEST_F(KevoTool, PngInputs) {
    REQUIRE_PROGRAMS("pnmtopng", "pamdepth");
    const fs::path source = page("pages/dreyfus1.pbm", 329, 400, 1);
    const Image pixels = pixelsOf(source);
    // The same picture as two-valued greyscale (light grey and dark grey) and as two colours.
    std::string grey = "P5\n" + std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n255\n";
    std::string colour = "P6\n" + std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n255\n";
    // And as 16-bit grey, and as grey whose white pixels are transparent (over white: white).
    std::string wide = "P5\n" + std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n65535\n";
    std::string alpha = "P5\n" + std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n255\n";
    for (int32_t y = 0; y < pixels.height; ++y)
        for (int32_t x = 0; x < pixels.width; ++x) {
            // The source bit decides the sample in all four pictures, so they share one pattern
            // and can be compared with one original.
            const bool black = (pixels.row(y)[x / 8] >> (7 - x % 8)) & 1;
            grey += static_cast<char>(black ? 60 : 200);
            colour += black ? std::string("\x80\x10\x10", 3) : std::string("\xF0\xF0\x20", 3);
            // The 16-bit samples have their high byte first: 0x3039 is 12345 for black and 0xC801
            // is 51201 for white.
            wide += black ? std::string("\x30\x39", 2) : std::string("\xC8\x01", 2);
            // Black pixels are opaque and white ones fully transparent, so the light grey below is
            // replaced by the white background.
            alpha += static_cast<char>(black ? 255 : 0);
        }
    writeText(dir_ / "grey.pgm", grey);
    writeText(dir_ / "colour.ppm", colour);
    writeText(dir_ / "wide.pgm", wide);
    writeText(dir_ / "alpha.pgm", alpha);
    struct Case {
        const char* png;
        std::vector<std::string> make;
    };
    const std::vector<Case> cases = {
        {"bilevel.png", {"pnmtopng", source.string()}},
        {"interlaced.png", {"pnmtopng", "-interlace", source.string()}},
        {"grey.png", {"pnmtopng", "grey.pgm"}},
        {"colour.png", {"pnmtopng", "colour.ppm"}},
        {"grey16.png", {"pnmtopng", "wide.pgm"}},
        {"alpha.png", {"pnmtopng", "-alpha=alpha.pgm", "grey.pgm"}},
    };
    // The PNG files come from netpbm and not from the tool, so a mistake in its own PNG writer
    // cannot hide one in its reader.
    for (const auto& c : cases) {
        const Outcome made = tool(c.make, outputTo(dir_ / c.png));
        ASSERT_EQ(made.status, 0) << c.png << made.err;
        const Outcome run = kevo({"encode", c.png, "page.kevo"});
        ASSERT_EQ(run.status, 0) << c.png << ": " << run.err;
        ASSERT_EQ(kevo({"decode", "page.kevo", "page.pbm"}).status, 0);
        expectSamePixels(dir_ / "page.pbm", source);
    }
}

TEST_F(KevoTool, PngWithManyColoursNeedsAThreshold) {
    REQUIRE_PROGRAMS("pgmramp", "pnmtopng");
    ASSERT_EQ(tool({"pgmramp", "-lr", "64", "4"}, outputTo(dir_ / "ramp.pgm")).status, 0);
    // PNG stores pixels per metre: 3937 x 0.0254 is 99.9998, which must be rounded to the 100 dpi
    // checked at the end. Cutting off the fraction would give 99.
    const Outcome made = tool({"pnmtopng", "-size", "3937 3937 1", "ramp.pgm"}, outputTo(dir_ / "ramp.png")); // 100 dots per inch
    ASSERT_EQ(made.status, 0) << made.err;

    const Outcome refused = kevo({"encode", "ramp.png", "ramp.kevo"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kevo: ramp.png: PNG has more than two colours; give --threshold N (0-256) to make it bi-level\n");
    // The refusal comes with a hint about --threshold, and no output may appear beside it.
    EXPECT_FALSE(fs::exists(dir_ / "ramp.kevo"));

    ASSERT_EQ(kevo({"encode", "--threshold", "128", "ramp.png", "ramp.kevo"}).status, 0);
    ASSERT_EQ(kevo({"decode", "ramp.kevo", "ramp.pbm"}).status, 0);
    const Image ramp = pixelsOf(dir_ / "ramp.pbm");
    // The ramp goes from black on the left to white on the right: the left half is black.
    ASSERT_EQ(ramp.width, 64);
    // Byte 0 covers x 0 to 7 and byte 7 covers x 56 to 63. Both lie far from the middle of the
    // ramp, so the exact pixel where it turns does not matter.
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(ramp.row(y)[0], 0xFF) << y;
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(ramp.row(y)[7], 0x00) << y;
    EXPECT_NE(kevo({"info", "ramp.kevo"}).out.find("100 x 100 dpi"), std::string::npos);
}

// Decodes to TIFF and PNG, has independent tools read the results, and encodes both again. Equal
// bytes at the end mean that pixels and resolution came through unharmed.
TEST_F(KevoTool, DecodeToTiffAndPngIsReadByOtherToolsAndEncodesBackToTheSameFile) {
    REQUIRE_PROGRAMS("tifftopnm", "pngtopnm", "tiffinfo");
    const fs::path source = page("pages/ccitt2.pbm", 1728, 900, 4);
    // The resolutions are unequal, so that swapping them would show both in tiffinfo and in the
    // final comparison.
    ASSERT_EQ(kevo({"encode", "--xres", "204", "--yres", "196", source.string(), "page.kevo"}).status, 0);
    ASSERT_EQ(kevo({"decode", "page.kevo", "page.tif"}).status, 0);
    // The extension in capitals must still select PNG; the next call has no extension at all and
    // depends on --format.
    ASSERT_EQ(kevo({"decode", "page.kevo", "page.PNG"}).status, 0);
    ASSERT_EQ(kevo({"decode", "--format", "tiff", "page.kevo", "tiff-by-option"}).status, 0);
    EXPECT_TRUE(readBytes(dir_ / "tiff-by-option") == readBytes(dir_ / "page.tif"));

    const Outcome info = tool({"tiffinfo", "page.tif"});
    EXPECT_NE(info.out.find("CCITT Group 4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Resolution: 204, 196 pixels/inch"), std::string::npos) << info.out;
    ASSERT_EQ(tool({"tifftopnm", "page.tif"}, outputTo(dir_ / "from-tiff.pbm")).status, 0);
    expectSamePixels(dir_ / "from-tiff.pbm", source);
    ASSERT_EQ(tool({"pngtopnm", "page.PNG"}, outputTo(dir_ / "from-png.pbm")).status, 0);
    expectSamePixels(dir_ / "from-png.pbm", source);

    // Resolution survives both ways, so the files encode back to the same bytes.
    for (const auto* image : {"page.tif", "page.PNG"}) {
        // TIFF can hold dots per inch, but PNG needs a conversion: 204 dpi is 8031.5 pixels a
        // metre, and a whole number near that comes back as about 204. The reader must round to
        // the nearest value for the bytes to match.
        ASSERT_EQ(kevo({"encode", image, "again.kevo"}).status, 0) << image;
        EXPECT_TRUE(readBytes(dir_ / "again.kevo") == readBytes(dir_ / "page.kevo")) << image;
    }
}

// ---- standard input and output -------------------------------------------------------------

TEST_F(KevoTool, StandardInputAndOutput) {
    const fs::path source = page("pages/dreyfus1.pbm", 329, 400, 1);
    // The first dash reads from standard input and the second writes to standard output, so the
    // image arrives in the captured output and the messages must stay apart from it.
    const Outcome encoded = kevo({"encode", "-", "-"}, inputFrom(source));
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    ASSERT_EQ(kevo({"encode", source.string(), "file.kevo"}).status, 0);
    // The whole file is compared, so a stray message or a changed line ending in the stream would
    // fail.
    EXPECT_EQ(encoded.out, readText(dir_ / "file.kevo"));

    const Outcome decoded = kevo({"decode", "-", "-"}, inputFrom(dir_ / "file.kevo"));
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    writeText(dir_ / "out.pbm", decoded.out);
    expectSamePixels(dir_ / "out.pbm", source);

    // A dash has no extension to choose a format by, so PNG must be asked for. The first four
    // bytes of the PNG signature are enough to tell it from PBM, which the call above gave.
    const Outcome png = kevo({"decode", "--format=png", "-", "-"}, inputFrom(dir_ / "file.kevo"));
    ASSERT_EQ(png.status, 0);
    EXPECT_EQ(png.out.substr(0, 4), "\x89PNG");

    const Outcome info = kevo({"info", "-"}, inputFrom(dir_ / "file.kevo"));
    // The first 37 characters run up to and including the width. They show that "standard input"
    // stands where a file name would.
    EXPECT_EQ(info.out.substr(0, 37), "standard input: KEVO Proprietary, 329");
    const Outcome verify = kevo({"verify", "-"}, inputFrom(dir_ / "file.kevo"));
    EXPECT_EQ(verify.out, "standard input: ok\n");
    // The listing shows that the dash was not taken as a file name and that reading from a stream
    // left no temporary file.
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"file.kevo", "out.pbm", "pages"}));
}

// A FIFO (or a pipe such as <(...)) can be read only once: every command reads it once, as it
// does standard input, and gives what it gives for the file itself; none waits for a second
// writer, none takes the missing second read for a cut or damaged file.
TEST_F(KevoTool, InputsThatCanBeReadOnlyOnceAreReadOnce) {
    const fs::path source = page("page.pbm", 329, 400, 1);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "good.kevo"}).status, 0);
    ASSERT_EQ(kevo({"decode", "-q", "-f", "tiff", "good.kevo", "good.tif"}).status, 0);
    ASSERT_EQ(mkfifo((dir_ / "ff").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        const char* feed;     // what is written into the FIFO
        const char* output;   // compared with what the same command makes of `feed` itself
    };
    const std::vector<Case> cases = {
        {{"decode", "ff", "o.pbm"}, "good.kevo", "o.pbm"},
        {{"decode", "-o", "d.pdf", "ff"}, "good.kevo", nullptr},
        {{"verify", "ff"}, "good.kevo", nullptr},
        {{"verify", "--against", "ff", "good.kevo"}, "page.pbm", nullptr},
        {{"info", "ff"}, "good.kevo", nullptr},
        {{"thumbnail", "ff", "t.png"}, "good.kevo", "t.png"},
        {{"encode", "ff", "e.kevo"}, "page.pbm", "e.kevo"},
        {{"encode", "ff", "t.kevo"}, "good.tif", "t.kevo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // The writer, in a child the test can end: it blocks until the tool opens the FIFO.
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            alarm(20);
            const auto bytes = readBytes(dir_ / c.feed);
            const int fd = open((dir_ / "ff").c_str(), O_WRONLY);
            const bool wrote = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            _exit(wrote ? 0 : 1);
        }
        const pid_t pid = start(c.args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        siginfo_t info{};
        while (!(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool ended = info.si_pid == pid;
        if (!ended) kill(pid, SIGKILL);
        const Outcome run = finish(pid);
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        ASSERT_TRUE(ended) << "the tool waited for a second read";
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> direct = c.args;
        std::replace(direct.begin(), direct.end(), std::string("ff"), std::string(c.feed));
        if (c.output != nullptr) {
            const auto throughFifo = readBytes(dir_ / c.output);
            ASSERT_EQ(kevo(direct).status, 0);
            EXPECT_TRUE(readBytes(dir_ / c.output) == throughFifo) << c.output;
        } else if (c.args[0] != "decode") {
            const Outcome itself = kevo(direct);
            std::string expected = itself.out;
            for (size_t at; (at = expected.find(c.feed)) != std::string::npos;) expected.replace(at, std::strlen(c.feed), "ff");
            EXPECT_EQ(run.out, expected);
        }
    }
}

// ---- info and verify -------------------------------------------------------------------------

TEST_F(KevoTool, InfoDescribesEachFileOnOneLine) {
    const fs::path source = page("pages/dreyfus1.pbm", 329, 400, 1);
    ASSERT_EQ(kevo({"encode", source.string(), "plain.kevo"}).status, 0);
    ASSERT_EQ(kevo({"encode", "--xres=600", "--yres=150", "--orientation=2", source.string(), "set.kevo"}).status, 0);
    // The size is measured after encoding, so the expected line holds without fixing how well the
    // picture compresses.
    const auto size = std::to_string(fs::file_size(dir_ / "set.kevo"));
    // The page without options comes first so that the defaults can be checked at the very start
    // of the output; the PBM comes last to show that a failure does not take back the lines before
    // it.
    const Outcome run = kevo({"info", "plain.kevo", "set.kevo", source.string()});
    EXPECT_EQ(run.status, 1); // the PBM is not a KEVO file
    const std::string expectedSet = "set.kevo: KEVO Proprietary, 329 x 400, 1 bpp, 600 x 150 dpi, orientation 2, "
                                    "palette FFFFFF/000000 (1 is black), " + size + " bytes, ";
    EXPECT_NE(run.out.find(expectedSet), std::string::npos) << run.out;
    const auto plainSize = fs::file_size(dir_ / "plain.kevo");
    char density[32];
    // The density counts the whole file, header included, over the 329 x 400 = 131600 pixels: a
    // file of 1645 bytes would show as 0.1000 bits a pixel.
    std::snprintf(density, sizeof density, "%.4f", 8.0 * static_cast<double>(plainSize) / (329 * 400));
    const std::string expectedPlain = "plain.kevo: KEVO Proprietary, 329 x 400, 1 bpp, 300 x 300 dpi, orientation 0, "
                                      "palette FFFFFF/000000 (1 is black), " + std::to_string(plainSize) + " bytes, " +
                                      density + " bits/pixel\n";
    EXPECT_EQ(run.out.rfind(expectedPlain, 0), 0u) << run.out;
    // The failed input has no line on standard output, so a program that reads the descriptions
    // does not have to filter messages out.
    EXPECT_EQ(run.err, "kevo: " + source.string() + ": not a KEVO file\n");
    EXPECT_EQ(kevo({"info", "plain.kevo"}).status, 0);
}

TEST_F(KevoTool, VerifyNamesTheRowAndTheReason) {
    const fs::path source = page("pages/dreyfus1.pbm", 329, 400, 1);
    ASSERT_EQ(kevo({"encode", source.string(), "good.kevo"}).status, 0);
    auto bytes = readBytes(dir_ / "good.kevo");
    // Half of the file holds the header and some rows, so the stop must lie strictly inside the
    // picture. The two bounds on shortRow below check this.
    writeBytes(dir_ / "short.kevo", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
    // 228 bytes, of which the first 28 are then replaced by the header of the good file. The
    // picture thus has a valid size, and the fault lies in the pixel data alone.
    std::vector<uint8_t> damaged(28 + 200, 0xFF); // the header, then a stream of 1-bits
    std::copy_n(bytes.begin(), 28, damaged.begin());
    writeBytes(dir_ / "damaged.kevo", damaged);

    const Outcome good = kevo({"verify", "good.kevo"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, "good.kevo: ok\n");
    // The good file stands between the two bad ones, so its "ok" shows that verify goes on after a
    // failure.
    const Outcome run = kevo({"verify", "short.kevo", "good.kevo", "damaged.kevo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "good.kevo: ok\n");
    const auto shortRow = failedRow(run.err, "kevo: short.kevo: truncated or unreadable at row ", 400);
    EXPECT_GT(shortRow, 0) << run.err;
    EXPECT_LT(shortRow, 400) << run.err;
    // The row at which the damage is noticed is left open; any result but -1 means that the
    // message has the expected form and height.
    EXPECT_GE(failedRow(run.err, "kevo: damaged.kevo: damaged data at row ", 400), 0) << run.err;
}

// Inverts the pixels and also swaps the palette, two changes that cancel out. A decoder that
// ignores the palette would return the negative of the page.
TEST_F(KevoTool, InvertedPaletteDecodesToTheSamePicture) {
    const fs::path source = page("pages/xvlogo.pbm", 480, 270, 2);
    ASSERT_EQ(kevo({"encode", source.string(), "page.kevo"}).status, 0);
    // The same picture with the colours of the pixel bits swapped: bit 1 white, entry 0 black.
    auto bytes = readBytes(dir_ / "page.kevo");
    Image inverted = pixelsOf(source);
    // Whole bytes can be inverted because a row of 480 pixels fills 60 bytes exactly. With another
    // width the padding would be set too.
    for (auto& byte : inverted.bits) byte = static_cast<uint8_t>(~byte);
    writePbm(dir_ / "inverted.pbm", inverted);
    ASSERT_EQ(kevo({"encode", "inverted.pbm", "inverted.kevo"}).status, 0);
    auto swapped = readBytes(dir_ / "inverted.kevo");
    // The two palette entries start at bytes 20 and 24. Three colour bytes of each are swapped and
    // the fourth stays where it is.
    for (int i = 0; i < 3; ++i) std::swap(swapped[20 + i], swapped[24 + i]);
    writeBytes(dir_ / "swapped.kevo", swapped);

    ASSERT_EQ(kevo({"decode", "swapped.kevo", "out.pbm"}).status, 0);
    expectSamePixels(dir_ / "out.pbm", source);
    EXPECT_NE(kevo({"info", "swapped.kevo"}).out.find("palette 000000/FFFFFF (0 is black)"), std::string::npos);
    // Makes sure that the test ran on a file really different from the plain encoding, and that
    // the match above was not a matter of course.
    EXPECT_NE(bytes, swapped);
}

// ---- failures: message, exit status, nothing left behind -----------------------------------

TEST_F(KevoTool, FailuresSayWhatWentWrongAndLeaveNoOutput) {
    const fs::path source = page("pages/dreyfus1.pbm", 329, 400, 1);
    ASSERT_EQ(kevo({"encode", source.string(), "good.kevo"}).status, 0);
    auto bytes = readBytes(dir_ / "good.kevo");
    // Needs good.kevo to be at least 2000 bytes long, so making the page above smaller could break
    // this step.
    writeBytes(dir_ / "short.kevo", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2000));
    // 20 bytes end inside the 28-byte header, yet the height of 400 can be read already. The
    // failure is therefore told as row 1 of 400.
    writeBytes(dir_ / "header.kevo", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20));
    writeBytes(dir_ / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    writeBytes(dir_ / "grey.pgm", {'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 7});
    // The next two files have a header and no pixels. The message must be about the size, so the
    // size has to be checked before the missing data is noticed.
    writeBytes(dir_ / "wide.pbm", {'P', '4', ' ', '3', '0', '0', '0', '0', ' ', '1', '\n'});
    writeBytes(dir_ / "tall.pbm", {'P', '1', ' ', '1', ' ', '6', '5', '5', '3', '6', '\n'});
    auto wide = bytes; // a header claiming 30000 pixels a row, more than the decoder handles
    // The width is stored low byte first, so 0x30 0x75 reads as 0x7530 = 30000.
    wide[10] = 0x30;
    wide[11] = 0x75;
    writeBytes(dir_ / "wide.kevo", wide);
    auto grey = bytes; // a header claiming 8 bits per pixel
    grey[8] = 8;
    writeBytes(dir_ / "grey.kevo", grey);
    fs::create_directories(dir_ / "folder");
    // Taken after all inputs exist and before the first case, so that any new name in the folder
    // later on comes from a failed run.
    const auto before = entries(dir_);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is the start of what standard error must hold. The cases cover opening,
    // recognising and decoding the input, sizes beyond the limits, and output paths that cannot be
    // created.
    const std::vector<Case> cases = {
        {{"encode", "missing.pbm", "out.kevo"}, "kevo: missing.pbm: cannot open: No such file or directory"},
        {{"decode", "missing.kevo", "out.pbm"}, "kevo: missing.kevo: cannot open: No such file or directory"},
        {{"decode", "notes.txt", "out.pbm"}, "kevo: notes.txt: not a KEVO file"},
        {{"decode", "short.kevo", "out.pbm"}, "kevo: short.kevo: truncated or unreadable at row"},
        {{"decode", "header.kevo", "out.pbm"}, "kevo: header.kevo: truncated or unreadable at row 1 of 400"},
        {{"decode", "wide.kevo", "out.pbm"}, "kevo: wide.kevo: image dimensions unsupported (at most 29999 pixels a row"},
        {{"verify", "wide.kevo"}, "kevo: wide.kevo: image dimensions unsupported"},
        {{"decode", "grey.kevo", "out.pbm"}, "kevo: grey.kevo: the header declares 8 bits per pixel"},
        {{"encode", "notes.txt", "out.kevo"}, "kevo: notes.txt: not a PBM, TIFF or PNG image"},
        {{"encode", "grey.pgm", "out.kevo"}, "kevo: grey.pgm: a greyscale (PGM) image; give --threshold N"},
        {{"encode", "wide.pbm", "out.kevo"}, "kevo: wide.pbm: image is 30000 x 1 pixels; a KEVO file holds at most 29999"},
        {{"encode", "tall.pbm", "out.kevo"}, "kevo: tall.pbm: image is 1 x 65536 pixels"},
        {{"encode", "good.kevo", "out.kevo"}, "kevo: good.kevo: not a PBM, TIFF or PNG image"},
        {{"encode", source.string(), "nowhere/out.kevo"},
         "kevo: nowhere/out.kevo: cannot create the output file: No such file or directory"},
        {{"encode", source.string(), "notes.txt/out.kevo"},
         "kevo: notes.txt/out.kevo: cannot create the output file: Not a directory"},
        {{"decode", "good.kevo", "folder"}, "kevo: folder: is a directory"},
        {{"decode", "-d", "notes.txt", "good.kevo"}, "kevo: notes.txt: is not a folder"},
        {{"decode", "-f", "tiff", "short.kevo", "out.tif"}, "kevo: short.kevo: truncated or unreadable at row"},
    };
    for (const auto& c : cases) {
        const Outcome run = kevo(c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        // The message must stand at the very beginning, so nothing may be printed ahead of it.
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << "got: " << run.err;
        // Exactly one newline means exactly one line: a failure must not be reported again at an
        // outer level.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
        // Compares the complete listing, so neither a partial output nor a temporary file may
        // remain, and no input may vanish.
        EXPECT_EQ(entries(dir_), before) << c.message;
        EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    }
}

// Covers two ways to fail late: an input that ends too soon and an output that cannot be written
// in full. In neither case may the target show half a picture.
TEST_F(KevoTool, FailedRunKeepsTheExistingFile) {
    const fs::path source = page("pages/ccitt1.pbm", 1728, 2376, 3);
    ASSERT_EQ(kevo({"encode", source.string(), "good.kevo"}).status, 0);
    auto bytes = readBytes(dir_ / "good.kevo");
    writeBytes(dir_ / "short.kevo", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3000));
    // Stands in for a file the user already has under the output's name; its four bytes must
    // survive the failed decode.
    writeBytes(dir_ / "page.pbm", {'k', 'e', 'e', 'p'});
    const Outcome run = kevo({"decode", "short.kevo", "page.pbm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readText(dir_ / "page.pbm"), "keep");
    // A write that fails halfway (files capped at 10000 bytes) is reported and leaves nothing.
    for (const auto* output : {"big.pbm", "big.tif", "big.png"}) {
        // Uncompressed, the page is 216 bytes x 2376 rows = 513216 bytes, so the cap strikes long
        // after writing has begun. TIFF and PNG are tried as well because they are written in
        // other ways.
        const Outcome full = kevo({"decode", "good.kevo", output}, filesCappedAt(10000));
        EXPECT_EQ(full.status, 1) << output;
        EXPECT_NE(full.err.find(std::string("kevo: ") + output + ": cannot write the "), std::string::npos) << full.err;
    }
    const Outcome big = kevo({"encode", source.string(), "small.kevo"}, filesCappedAt(10000));
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.err, "kevo: small.kevo: cannot write the output (disk full?)\n");
    // page.pbm is still there, and none of the four outputs cut short has left its name or a
    // temporary file.
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"good.kevo", "page.pbm", "pages", "short.kevo"}));
}

TEST_F(KevoTool, UsageMistakesExitWithStatusTwo) {
    // The files named here do not exist, so status 2 instead of 1 shows that the command line is
    // judged before an input is opened. Among the less plain cases, a report and an image cannot
    // share standard output, and -d cannot make up a name for standard input.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"transcode", "a", "b"},
        {"encode", "a"},
        {"encode", "a", "b", "c"},
        {"encode", "--xres", "0", "a", "b"},
        {"encode", "--xres=70000", "a", "b"},
        {"encode", "--orientation", "1", "a", "b"},
        {"encode", "--threshold", "x", "a", "b"},
        {"encode", "--bogus", "a", "b"},
        {"decode", "--format", "gif", "a", "b"},
        {"decode", "-j", "0", "-d", "out", "a"},
        {"decode", "-d", "out", "-"},
        {"decode", "-d", "out"},
        {"info"},
        {"verify", "--frob", "x"},
        {"encode", "a", "b", "--xres"},
        {"info", "--json=yes", "x"},
        {"encode", "-x", "a", "b"},
        {"encode", "--report", "-", "a", "-"},
        {"encode", "-r", "a", "b"},
        {"verify", "--against", "o.pbm", "a", "b"},
        // A document is one output: it is neither reported line by line nor skipped.
        {"decode", "--report", "r.jsonl", "-o", "doc.pdf", "a"},
        {"decode", "--skip-existing", "-o", "doc.tif", "a"},
        {"decode", "--report=r.jsonl", "a", "b.pdf"},
        {"decode", "--skip-existing", "a", "b.pdf"},
    };
    for (const auto& args : cases) {
        const Outcome run = kevo(args);
        // The first case has no arguments at all and the info case has one, so the label checks
        // the size before it uses an element.
        EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : ""));
        EXPECT_NE(run.err, "");
    }
    // An empty folder proves that not even the -d folder or the report file was created before the
    // refusal.
    EXPECT_EQ(entries(dir_), std::vector<std::string>{});
}

TEST_F(KevoTool, HelpForEveryCommandAndVersion) {
    for (const std::string command : {"encode", "decode", "info", "verify"}) {
        const Outcome run = kevo({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        // Help that was asked for goes to standard output with status 0, unlike the text after a
        // usage mistake, which goes to standard error.
        EXPECT_EQ(run.out.rfind("Usage: kevo " + command, 0), 0u) << run.out;
    }
    const Outcome help = kevo({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("encode"), std::string::npos);
    const Outcome version = kevo({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kevo ", 0), 0u) << version.out;
    // After "kevo ", which is 5 characters long, the first character that is neither a digit nor a
    // dot must be the last of the output. So the line is a plain version number and its newline,
    // with nothing in between.
    EXPECT_EQ(version.out.find_first_not_of("0123456789.", 5), version.out.size() - 1) << version.out;
}

} // namespace
} // namespace tool_tests
