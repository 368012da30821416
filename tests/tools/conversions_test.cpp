// What a conversion keeps and what it says when it cannot: a page's two colours, resolutions
// that are no whole number of dots per inch, outputs named for the format they hold, lists that
// are never overwritten, originals found under the names encode took, and folders made only
// for what is written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tool_harness.h"

namespace tool_tests {
namespace {

using nlohmann::json;
using testing_support::readBytes;

class Conversions : public ToolTest {
protected:
    // The PBM `pbm` as a PPM of two colours, ink and paper given as three bytes each.
    void twoColours(const fs::path& pbm, const fs::path& ppm, const std::string& ink, const std::string& paper) {
        const Image pixels = pixelsOf(pbm);
        std::string text = "P6\n" + std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n255\n";
        for (int32_t y = 0; y < pixels.height; ++y)
            for (int32_t x = 0; x < pixels.width; ++x) text += (pixels.row(y)[x / 8] >> (7 - x % 8)) & 1 ? ink : paper;
        writeText(ppm, text);
    }
    // The pixels of any netpbm image or PNG as plain netpbm text, to compare colours.
    std::string plainPixels(const std::string& file) {
        const bool png = file.ends_with(".png");
        const Outcome run = png ? tool({"sh", "-c", "pngtopam \"$0\" | pnmtoplainpnm", file})
                                : tool({"pnmtoplainpnm", file});
        EXPECT_EQ(run.status, 0) << file << ": " << run.err;
        return run.out;
    }
};

TEST_F(Conversions, ATwoColourPageKeepsItsColoursWhereTheOutputCanHoldThem) {
    REQUIRE_PROGRAMS("pnmtopng", "pngtopam", "pnmtoplainpnm", "pgmramp");
    const fs::path source = page("page.pbm", 61, 40, 3);
    twoColours(source, dir_ / "page.ppm", "\x80\x10\x10", "\xFF\xFF\xC0"); // dark red on light yellow
    ASSERT_EQ(tool({"pnmtopng", "page.ppm"}, outputTo(dir_ / "page.png")).status, 0);

    const Outcome encoded = kevo({"encode", "--default-dpi=300", "page.png", "page.kevo"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.err, "");
    const auto info = jsonLines(kevo({"info", "--json", "page.kevo"}).out);
    ASSERT_EQ(info.size(), 1u);
    expectFields(info[0], {{"palette", {"FFFFC0", "801010"}}, {"blackColour", 1}});

    // PNG holds the palette: a 1-bit indexed PNG with the page's own colours where it has them.
    const Outcome png = kevo({"decode", "page.kevo", "back.png"});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.err, "");
    const auto bytes = readBytes(dir_ / "back.png");
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes[24], 1) << "bit depth";
    EXPECT_EQ(bytes[25], 3) << "colour type (3: indexed)";
    EXPECT_EQ(plainPixels("back.png"), plainPixels("page.ppm"));
    // Encoded again, the same file.
    ASSERT_EQ(kevo({"encode", "back.png", "again.kevo"}).status, 0);
    EXPECT_EQ(readBytes(dir_ / "again.kevo"), readBytes(dir_ / "page.kevo"));
    // A black and white page stays a grey PNG.
    ASSERT_EQ(kevo({"encode", "-q", source.string(), "plain.kevo"}).status, 0);
    ASSERT_EQ(kevo({"decode", "plain.kevo", "plain.png"}).status, 0);
    EXPECT_EQ(readBytes(dir_ / "plain.png")[25], 0) << "colour type (0: grey)";

    // PBM and TIFF cannot: they say so and write black on white.
    for (const char* output : {"back.pbm", "back.tif"}) {
        const Outcome run = kevo({"decode", "page.kevo", output});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("warning: the page's colours #FFFFC0 and #801010 become black and white"),
                  std::string::npos) << output << ": " << run.err;
    }
    expectSamePixels(dir_ / "back.pbm", source);

    // Made bi-level from more than two colours by --threshold: black and white, and a warning.
    ASSERT_EQ(tool({"pgmramp", "-lr", "64", "4"}, outputTo(dir_ / "ramp.pgm")).status, 0);
    ASSERT_EQ(tool({"pnmtopng", "ramp.pgm"}, outputTo(dir_ / "ramp.png")).status, 0);
    const Outcome ramp = kevo({"encode", "--default-dpi=300", "--threshold=128", "ramp.png", "ramp.kevo"});
    ASSERT_EQ(ramp.status, 0) << ramp.err;
    EXPECT_EQ(ramp.err, "kevo: ramp.png: warning: the page has more than two colours; --threshold 128 made it "
                        "black and white\n");
    expectFields(jsonLines(kevo({"info", "--json", "ramp.kevo"}).out).at(0), {{"palette", {"FFFFFF", "000000"}}});
    // Two colours on either side of the threshold keep their colours with it too.
    ASSERT_EQ(kevo({"encode", "--threshold=128", "page.png", "thresholded.kevo"}).status, 0);
    EXPECT_EQ(readBytes(dir_ / "thresholded.kevo"), readBytes(dir_ / "page.kevo"));
}

TEST_F(Conversions, AResolutionThatIsNoWholeNumberOfDpiIsNamedWithBothValues) {
    REQUIRE_PROGRAMS("pnmtopng", "pnmtotiff");
    const fs::path source = page("page.pbm", 40, 20, 1);
    struct Case {
        const char* file;
        std::vector<std::string> make;
        std::string warning; // empty: none
    };
    const std::vector<Case> cases = {
        {"cm.png", {"pnmtopng", "-size", "8000 8000 1", "page.pbm"},
         "kevo: cm.png: warning: the resolution of 8000 pixels per metre (203.2 dpi) is no whole number of dpi; "
         "recorded as 203 dpi\n"},
        {"cm.tif", {"pnmtotiff", "-g4", "-resolutionunit=centimeter", "-xresolution=80", "-yresolution=40", "page.pbm"},
         "kevo: cm.tif: warning: the resolution of 80 x 40 pixels per centimetre (203.2 x 101.6 dpi) is no whole "
         "number of dpi; recorded as 203 x 102 dpi\n"},
        // A PNG cannot say 300 dpi exactly: 11811 pixels per metre is 299.9994 dpi.
        {"300.png", {"pnmtopng", "-size", "11811 11811 1", "page.pbm"}, ""},
        {"300.tif", {"pnmtotiff", "-g4", "-xresolution=300", "-yresolution=300", "page.pbm"}, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(tool(c.make, outputTo(dir_ / c.file)).status, 0) << c.file;
        const Outcome run = kevo({"encode", c.file, "page.kevo"});
        EXPECT_EQ(run.status, 0) << c.file;
        EXPECT_EQ(run.err, c.warning) << c.file;
    }
    // --xres and --yres decide: nothing is rounded.
    const Outcome given = kevo({"encode", "--xres=203", "--yres=203", "cm.png", "page.kevo"});
    EXPECT_EQ(given.err, "");
}

TEST_F(Conversions, AnEncodeOutputNamedForAnotherImageFormatIsRefused) {
    page("page.pbm", 40, 20, 1);
    for (const char* output : {"page.png", "page.TIF", "page.tiff", "page.pbm.pdf", "page.jpg", "page.pnm"}) {
        const Outcome run = kevo({"encode", "-q", "page.pbm", output});
        EXPECT_EQ(run.status, 2) << output;
        EXPECT_NE(run.err.find(std::string("'") + output + "' is named for another image format"), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(dir_ / output)) << output;
    }
    // Unless the format is asked for; a name of no image format is taken as it is.
    EXPECT_EQ(kevo({"encode", "-q", "--format=kevo", "page.pbm", "page.png"}).status, 0);
    EXPECT_EQ(kevo({"encode", "-q", "page.pbm", "page.bin"}).status, 0);
    EXPECT_EQ(readBytes(dir_ / "page.png"), readBytes(dir_ / "page.bin"));
    EXPECT_EQ(kevo({"encode", "-q", "--format=png", "page.pbm", "x.kevo"}).status, 2);
}

TEST_F(Conversions, TheFilesFromListIsNeverAnOutput) {
    page("page.pbm", 40, 20, 1);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "page.kevo"}).status, 0);
    writeText(dir_ / "list.txt", "page.kevo\n");
    writeText(dir_ / "list.pdf", "page.kevo\n");
    const std::vector<std::vector<std::string>> runs = {
        {"decode", "-f", "pdf", "-o", "list.txt", "--files-from", "list.txt"},
        {"decode", "-o", "list.pdf", "--files-from", "list.pdf"},
        {"decode", "-f", "tiff", "-o", "./list.txt", "--files-from", "list.txt"},
        {"encode", "--files-from", "list.txt", "--report", "list.txt", "-d", "out"},
    };
    for (const auto& args : runs) {
        const Outcome run = kevo(args);
        EXPECT_EQ(run.status, 2) << args[3];
        EXPECT_NE(run.err.find("is the list of --files-from"), std::string::npos) << run.err;
    }
    EXPECT_EQ(readText(dir_ / "list.txt"), "page.kevo\n");
    EXPECT_EQ(readText(dir_ / "list.pdf"), "page.kevo\n");
    EXPECT_EQ(kevo({"decode", "-q", "-o", "doc.pdf", "--files-from", "list.txt"}).status, 0);
}

TEST_F(Conversions, VerifyFindsEveryOriginalEncodeTookInTheCaseItHasOnDisk) {
    const std::vector<std::string> originals = {"scans/a.PBM", "scans/b.TIF", "scans/c.TIFF", "scans/d.PNG",
                                                "scans/e.pnm", "scans/f.Pgm", "scans/g.tif"};
    REQUIRE_PROGRAMS("pnmtotiff", "pnmtopng");
    const fs::path source = page("page.pbm", 40, 20, 1);
    fs::create_directories(dir_ / "scans");
    for (const auto& name : originals) {
        const std::string extension = fs::path(name).extension().string();
        if (extension == ".TIF" || extension == ".TIFF" || extension == ".tif")
            ASSERT_EQ(tool({"pnmtotiff", "-g4", "page.pbm"}, outputTo(dir_ / name)).status, 0);
        else if (extension == ".PNG") ASSERT_EQ(tool({"pnmtopng", "page.pbm"}, outputTo(dir_ / name)).status, 0);
        else fs::copy(source, dir_ / name);
    }
    const Outcome encoded = kevo({"encode", "-q", "--default-dpi=300", "-r", "-d", "out", "scans"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    ASSERT_EQ(tree(dir_ / "out").size(), originals.size());
    const Outcome verified = kevo({"verify", "-r", "--against", ".", "out/scans"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    for (const auto& name : originals)
        EXPECT_NE(verified.out.find("ok, the same pixels as ./" + name + "\n"), std::string::npos) << verified.out;

    // A missing original is named with every name that was looked for.
    fs::remove(dir_ / "scans/e.pnm");
    const Outcome missing = kevo({"verify", "-r", "--against", ".", "out/scans"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("kevo: out/scans/e.kevo: no original ./scans/e.* (looked for .pbm, .pgm, .pam, .pnm, "
                               ".tif, .tiff and .png, in any case)\n"),
              std::string::npos) << missing.err;
}

TEST_F(Conversions, AFailedInputLeavesNoFolderBehind) {
    page("in/good/a.pbm", 40, 20, 1);
    fs::create_directories(dir_ / "in/bad/deeper");
    writeText(dir_ / "in/bad/deeper/b.pbm", "P4\n9");
    const Outcome run = kevo({"encode", "-q", "--default-dpi=300", "-r", "-d", "out", "in"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(tree(dir_ / "out"), (std::vector<std::string>{"in/good/a.kevo"}));
    EXPECT_FALSE(fs::exists(dir_ / "out/in/bad"));
    // Nothing written at all: not even the top folder.
    EXPECT_EQ(kevo({"decode", "-q", "-d", "back", "in/bad/deeper/b.pbm"}).status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "back"));
}

TEST_F(Conversions, FormatNamesTheSameFormatsEverywhere) {
    REQUIRE_PROGRAMS("qpdf", "tiffinfo");
    page("page.pbm", 40, 20, 1);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "page.kevo"}).status, 0);
    // -f pdf for one page, whatever the name; -f pdf and -f tif for documents; -f pdf with -d:
    // a one-page PDF for each input.
    struct Case {
        std::vector<std::string> args;
        const char* output;
        bool pdf;
    };
    const std::vector<Case> cases = {
        {{"decode", "-f", "pdf", "page.kevo", "one.pdf"}, "one.pdf", true},
        {{"decode", "-f", "PDF", "page.kevo", "one.document"}, "one.document", true},
        {{"decode", "-f", "pdf", "-o", "doc.pdf", "page.kevo", "page.kevo"}, "doc.pdf", true},
        {{"decode", "-f", "tif", "-o", "doc.out", "page.kevo"}, "doc.out", false},
        {{"decode", "-f", "pdf", "-d", "pdfs", "page.kevo"}, "pdfs/page.pdf", true},
    };
    for (const auto& c : cases) {
        const Outcome run = kevo(c.args);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        const Outcome check = c.pdf ? tool({"qpdf", "--check", c.output}) : tool({"tiffinfo", c.output});
        EXPECT_EQ(check.status, 0) << c.output << ": " << check.out << check.err;
    }
    // A name it does not know is refused alike everywhere; a document is PDF or TIFF.
    for (const auto& args : std::vector<std::vector<std::string>>{{"decode", "-f", "jpeg", "page.kevo", "x.jpg"},
                                                                   {"decode", "-f", "jpeg", "-o", "d.pdf", "page.kevo"},
                                                                   {"decode", "-f", "jpeg", "-d", "d", "page.kevo"}}) {
        const Outcome run = kevo(args);
        EXPECT_EQ(run.status, 2) << args[3];
        EXPECT_NE(run.err.find("unknown format 'jpeg' (pbm, tiff, png or pdf)"), std::string::npos) << run.err;
    }
    const Outcome png = kevo({"decode", "-f", "png", "-o", "d.pdf", "page.kevo"});
    EXPECT_EQ(png.status, 2);
    EXPECT_NE(png.err.find("a document is pdf or tiff, not 'png'"), std::string::npos) << png.err;
}

} // namespace
} // namespace tool_tests
