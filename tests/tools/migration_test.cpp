// What an archivist must be able to trust after a migration: no page dropped or reordered, the
// resolutions the inputs record kept, reports that prove the outputs (digests, resumed runs,
// manifests), mistakes refused with nothing written, and names kept byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "tool_harness.h"

namespace tool_tests {
namespace {

using nlohmann::json;
using testing_support::readBytes;
using testing_support::writeBytes;

// prefix + number (written so that GCC 12 sees no overlap in it).
std::string numbered(const char* prefix, int number) { return std::string(prefix).append(std::to_string(number)); }

// Fixture for the migration tests. Its helpers take names relative to dir_, the test's own
// directory, so the commands below can use the same short names.
class Migration : public ToolTest {
protected:
    // A G4 TIFF of `pbm` that records `dpi` (nothing when 0).
    void tiff(const std::string& pbm, const std::string& tif, int dpi) {
        // pnmtotiff writes the TIFF to standard output, so the result reaches its file only
        // through the outputTo redirection.
        std::vector<std::string> args = {"pnmtotiff", "-g4"};
        // Both axes are given together. With dpi 0 neither option is passed, and pnmtotiff is
        // asked to record no resolution.
        if (dpi > 0) args.insert(args.end(), {"-xresolution=" + std::to_string(dpi), "-yresolution=" + std::to_string(dpi)});
        args.push_back(pbm);
        const Outcome made = tool(args, outputTo(dir_ / tif));
        // A fatal assertion needs a void function and leaves only this helper. The calling test
        // runs on after a failure here.
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // sha256sum prints 64 hex digits and then the file name, so the cut keeps only the digest. A
    // failed call with no output gives an empty string, which matches no real digest.
    std::string sha256(const std::string& file) { return tool({"sha256sum", file}).out.substr(0, 64); }
};

// Builds one TIFF of twelve known pages, encodes it to one file per page, decodes those back into
// one TIFF and compares each page with its source bitmap. It then swaps two encoded files, which
// verify must catch from the page number in their names. Twelve pages are enough to need two
// digits: unpadded, file-10 would sort before file-2.
TEST_F(Migration, MultiPageTiffsKeepEveryPageInNameOrderAndAreAuditedPageByPage) {
    REQUIRE_PROGRAMS("pnmtotiff", "tiffcp", "tifftopnm");
    // Twelve pages of one size, so that a swapped page differs in its rows, not its size.
    std::vector<std::string> parts = {"tiffcp"};
    for (int i = 1; i <= 12; ++i) {
        const std::string name = numbered("p", i);
        page(name + ".pbm", 96, 64, static_cast<uint32_t>(i));
        tiff(name + ".pbm", name + ".tif", 200);
        // tiffcp takes its inputs in page order and its output last. The order of these pushes is
        // therefore the page order, and the output name has to be added after the loop.
        parts.push_back(name + ".tif");
    }
    fs::create_directories(dir_ / "scans");
    parts.push_back("scans/file.tif");
    ASSERT_EQ(tool(parts).status, 0);

    // Without --page or --all-pages the file is refused: one line, nothing written.
    for (const auto& args : std::vector<std::vector<std::string>>{{"encode", "scans/file.tif", "one.kevo"},
                                                                  {"encode", "-d", "flat", "scans/file.tif"}}) {
        // The first form names one output file and the second a directory. Both must be refused
        // with status 1.
        const Outcome run = kevo(args);
        EXPECT_EQ(run.status, 1) << args[1];
        // Only the first line is compared, newline included. If there is no newline, find gives
        // npos, adding 1 wraps to 0, and the empty string fails the comparison.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
                  "kevo: scans/file.tif: a TIFF of 12 pages; give --page N for one of them or --all-pages (with -d) for "
                  "all; nothing was written\n");
        EXPECT_FALSE(fs::exists(dir_ / "one.kevo"));
        // The directory itself may exist as long as it is empty. The exists check comes first
        // because is_empty throws for a path that is not there.
        EXPECT_TRUE(!fs::exists(dir_ / "flat") || fs::is_empty(dir_ / "flat"));
    }

    // --all-pages: names padded to the page count's width, so that name order is page order.
    const Outcome encoded = kevo({"encode", "-q", "-r", "--all-pages", "-d", "out", "scans"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const std::vector<std::string> names = entries(dir_ / "out/scans");
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names.front(), "file-01.kevo");
    EXPECT_EQ(names.back(), "file-12.kevo");
    std::vector<std::string> document = {"decode", "-o", "doc.tif"};
    // The pages of doc.tif follow the order of these arguments, so the loop below can match page i
    // with p<i> only if the names list in page order.
    for (const auto& name : names) document.push_back("out/scans/" + name);
    ASSERT_EQ(kevo(document).status, 0);
    for (int i = 1; i <= 12; ++i) {
        // tiffcp counts pages from 0 after the comma: page 1 is "doc.tif,0" and page 12 is
        // "doc.tif,11".
        const std::string page = numbered("doc.tif,", i - 1);
        ASSERT_EQ(tool({"tiffcp", page, "page.tif"}).status, 0);
        const Outcome pixels = tool({"tifftopnm", "page.tif"});
        writeText(dir_ / "page.pbm", pixels.out);
        expectSamePixels(dir_ / "page.pbm", dir_ / (numbered("p", i) + ".pbm"));
        // Each round starts without page.tif, so a comparison can't pick up the page of the round
        // before.
        fs::remove(dir_ / "page.tif");
    }

    // verify finds page K of file.tif for file-K, and notices two pages swapped.
    Outcome run = kevo({"verify", "-r", "--against", ".", "out/scans"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("out/scans/file-07.kevo: ok, the same pixels as ./scans/file.tif (page 7)\n"), std::string::npos)
        << run.out;
    // A three-step swap, since renaming straight onto file-04 would replace it. The spare name
    // lies outside out/scans, where verify -r does not look.
    fs::rename(dir_ / "out/scans/file-03.kevo", dir_ / "swap");
    fs::rename(dir_ / "out/scans/file-04.kevo", dir_ / "out/scans/file-03.kevo");
    fs::rename(dir_ / "swap", dir_ / "out/scans/file-04.kevo");
    run = kevo({"verify", "-r", "--against", ".", "out/scans"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kevo: out/scans/file-03.kevo: differs from the original ./scans/file.tif (page 3) at row"),
              std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kevo: out/scans/file-04.kevo: differs from the original ./scans/file.tif (page 4) at row"),
              std::string::npos) << run.err;
    // Both swapped files fail and the rest still pass: 12 - 2 = 10.
    EXPECT_NE(run.err.find("kevo: verified 10 of 12 files"), std::string::npos) << run.err;
    // One original of many pages for one file needs its page named.
    run = kevo({"verify", "--against", "scans/file.tif", "out/scans/file-01.kevo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kevo: out/scans/file-01.kevo: the original scans/file.tif is a TIFF of 12 pages; give --page N\n");
    // file-01 was not part of the swap, so it still holds page 1 and passes once the page is
    // named.
    EXPECT_EQ(kevo({"verify", "--page=1", "--against", "scans/file.tif", "out/scans/file-01.kevo"}).status, 0);
}

// Pins down where a resolution comes from, separately for each axis: an explicit --xres or --yres
// wins, then what the input records, then --default-dpi, then 300. The second half checks that
// verify compares resolutions as well as pixels.
TEST_F(Migration, DefaultDpiFillsOnlyWhatTheInputLacksAndVerifyComparesResolutions) {
    REQUIRE_PROGRAMS("pnmtotiff");
    page("plain.pbm", 80, 40, 1);
    tiff("plain.pbm", "tagged.tif", 200);
    struct Case {
        std::vector<std::string> args;
        int x, y;
    };
    // The fourth case shows that the axes are independent: on a 200 dpi TIFF, --xres=600 replaces
    // X only, Y keeps the recorded 200, and the default of 150 goes unused. The last case has
    // neither a record nor an option and gets 300 x 300.
    const std::vector<Case> cases = {
        {{"--default-dpi=150", "tagged.tif"}, 200, 200},
        {{"--default-dpi=150", "plain.pbm"}, 150, 150},
        {{"--default-dpi=150x75", "plain.pbm"}, 150, 75},
        {{"--default-dpi=150", "--xres=600", "tagged.tif"}, 600, 200},
        {{"plain.pbm"}, 300, 300},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"encode", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("o.kevo");
        // Every case writes the same o.kevo, so the test must stop on a failure here; otherwise
        // info would describe the file of the case before.
        ASSERT_EQ(kevo(args).status, 0) << c.args[0];
        const auto info = jsonLines(kevo({"info", "--json", "o.kevo"}).out);
        ASSERT_EQ(info.size(), 1u);
        expectFields(info[0], {{"xResolution", c.x}, {"yResolution", c.y}});
    }
    // Zero, a missing half on either side of the x, a value that is too large, three parts and a
    // sign. These are mistakes in the command and give status 2, not the 1 of a file that fails.
    for (const char* bad : {"0", "1x", "x2", "70000", "3x4x5", "-300"}) {
        const Outcome run = kevo({"encode", std::string("--default-dpi=") + bad, "plain.pbm", "bad.kevo"});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_FALSE(fs::exists(dir_ / "bad.kevo")) << bad;
    }

    // A copy that lost the original's resolution is a difference, not "ok".
    ASSERT_EQ(kevo({"encode", "-q", "--xres=150", "--yres=150", "tagged.tif", "lost.kevo"}).status, 0);
    ASSERT_EQ(kevo({"encode", "-q", "tagged.tif", "kept.kevo"}).status, 0);
    // plain.pbm records no resolution, so the 72 here contradicts nothing in the original.
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=72", "plain.pbm", "untagged.kevo"}).status, 0);
    Outcome run = kevo({"verify", "--against", "tagged.tif", "lost.kevo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kevo: lost.kevo: records 150 x 150 dpi, the original tagged.tif 200 x 200 dpi\n");
    EXPECT_EQ(kevo({"verify", "--against", "tagged.tif", "kept.kevo"}).status, 0);
    // An original that records none has nothing to lose.
    run = kevo({"verify", "--against", "plain.pbm", "untagged.kevo"});
    EXPECT_EQ(run.status, 0) << run.err;
}

// Runs a batch, deletes one output and runs again with --skip-existing. The second report must
// describe all three files as fully as the first, including the two that were not processed again.
TEST_F(Migration, EveryReportLineCarriesDigestsAndAResumedRunKeepsTheFirstRunsFacts) {
    // name[3] is the letter after "in/", so the three pages get 97, 98 and 99 as their last
    // argument.
    for (const char* name : {"in/a.pbm", "in/b.pbm", "in/c.pbm"}) page(name, 70, 30, static_cast<uint32_t>(name[3]));
    const std::vector<std::string> facts = {"width",      "height",      "xResolution", "yResolution",
                                            "inputBytes", "outputBytes", "inputSha256", "outputSha256"};
    struct Case {
        const char* command;
        const char* folder;
        const char* output; // the output of in/b, removed before the resumed run
    };
    // A PNG records the resolution, a PBM does not: its line gives the input's, as a written one.
    for (const Case& c : {Case{"encode", "in", "kevo/in/b.kevo"}, Case{"decode", "kevo", "back/kevo/in/b.png"},
                          Case{"decode", "kevo", "back/kevo/in/b.pbm"}}) {
        // The encode case has to run first: it fills the kevo folder that both decode cases read,
        // and its resumed run puts the deleted b.kevo back.
        const std::string into = std::string(c.command) == "encode" ? "kevo" : "back";
        std::vector<std::string> args = {c.command, "-q", "--default-dpi=240", "-r", "-d", into, c.folder};
        if (std::string(c.command) == "decode") {
            fs::remove_all(dir_ / "back");
            // decode takes no --default-dpi here but needs its format, which is the extension of
            // the expected output without the dot: ".png" gives "png".
            args = {"decode", "-q", "-f", fs::path(c.output).extension().string().substr(1), "-r", "-d", into, c.folder};
        }
        std::vector<std::string> first = args, resumed = args;
        first.insert(first.end(), {"--report", "first.jsonl"});
        resumed.insert(resumed.end(), {"--skip-existing", "--report", "resumed.jsonl"});
        ASSERT_EQ(kevo(first).status, 0) << c.command;
        // With just this output gone, the resumed run has one file to write and two to skip.
        fs::remove(dir_ / c.output);
        ASSERT_EQ(kevo(resumed).status, 0) << c.command;

        // Keyed by input name, so the comparison does not depend on the order of the lines in
        // either report.
        std::map<std::string, json> before, after;
        for (const auto& line : jsonLines(readText(dir_ / "first.jsonl"))) before[line["input"]] = line;
        for (const auto& line : jsonLines(readText(dir_ / "resumed.jsonl"))) after[line["input"]] = line;
        ASSERT_EQ(after.size(), 3u) << c.command;
        for (const auto& [input, line] : after) {
            SCOPED_TRACE(std::string(c.command) + " " + input);
            // The lines are read through a const reference, where operator[] of nlohmann::json
            // requires the key to exist. A field dropped from the report would break this loop
            // instead of reading as null.
            EXPECT_EQ(line["status"], line["output"] == c.output ? "ok" : "skipped");
            // The digests are computed afresh from the files on disk, so a skipped line can't pass
            // by merely agreeing with the first report.
            EXPECT_EQ(line["inputSha256"], sha256(input));
            EXPECT_EQ(line["outputSha256"], sha256(line["output"]));
            // This covers the rewritten file too: encoding or decoding b again must give the same
            // bytes, or its outputSha256 would differ from the first run's.
            for (const auto& fact : facts) EXPECT_EQ(line[fact], before[input][fact]) << fact;
        }
    }
    // verify's lines carry the input's digest; there is no output.
    const auto verified = jsonLines(kevo({"verify", "--report", "-", "kevo/in/a.kevo"}).out);
    ASSERT_EQ(verified.size(), 1u);
    expectFields(verified[0], {{"inputSha256", sha256("kevo/in/a.kevo")}, {"outputSha256", nullptr}});
}

// A report doubles as a manifest: verify --manifest compares the files written by the run with the
// digests recorded for them. The test ends up with one intact, one altered and one missing file,
// and each must be reported for what it is.
TEST_F(Migration, AManifestFindsChangedBytesEvenWhenTheFileStillDecodes) {
    for (const char* name : {"in/a.pbm", "in/b.pbm", "in/c.pbm"}) page(name, 200, 100, static_cast<uint32_t>(name[3]), 2);
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", "-r", "-d", "kevo", "in", "--report", "encode.jsonl"}).status, 0);
    ASSERT_EQ(kevo({"decode", "-q", "-r", "-d", "back", "kevo", "--report", "decode.jsonl"}).status, 0);
    for (const char* manifest : {"encode.jsonl", "decode.jsonl"}) {
        const Outcome run = kevo({"verify", "--manifest", manifest});
        EXPECT_EQ(run.status, 0) << manifest << ": " << run.err;
        EXPECT_NE(run.err.find("kevo: verified 3 of 3 files"), std::string::npos) << run.err;
    }
    EXPECT_NE(kevo({"verify", "--manifest", "encode.jsonl"}).out.find("kevo/in/b.kevo: ok, unchanged since encode.jsonl\n"),
              std::string::npos);

    // A flipped byte that still decodes: verify alone cannot see it, the manifest does.
    const auto bytes = readBytes(dir_ / "kevo/in/b.kevo");
    bool stillDecodes = false;
    // Tries one flipped bit at a time, from the last byte towards the 28-byte header, which is
    // left alone. Each try starts from the original bytes, so exactly one bit differs. The loop
    // stops at the first flip that plain verify accepts and leaves that version on disk for the
    // manifest check.
    for (size_t at = bytes.size() - 1; at > 28 && !stillDecodes; --at) {
        auto flipped = bytes;
        flipped[at] ^= 0x01;
        writeBytes(dir_ / "kevo/in/b.kevo", flipped);
        stillDecodes = kevo({"verify", "-q", "kevo/in/b.kevo"}).status == 0;
    }
    // If every flip were noticed by decoding, there would be nothing left that only the digest can
    // find, and the checks below would prove nothing.
    ASSERT_TRUE(stillDecodes);
    fs::remove(dir_ / "kevo/in/c.kevo");
    const Outcome run = kevo({"verify", "--manifest", "encode.jsonl"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kevo: kevo/in/b.kevo: its bytes changed since encode.jsonl recorded them (sha256 "),
              std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kevo: kevo/in/c.kevo: cannot open: No such file or directory"), std::string::npos) << run.err;
    // a is intact, b altered and c deleted, hence 1 of 3.
    EXPECT_NE(run.err.find("kevo: verified 1 of 3 files"), std::string::npos) << run.err;
    // Standard output holds the line of the good file alone; the failures go to standard error.
    EXPECT_EQ(run.out, "kevo/in/a.kevo: ok, unchanged since encode.jsonl\n");

    writeText(dir_ / "junk.jsonl", "not json\n");
    // An unusable manifest, or one combined with a named file, is a mistake in the command and
    // gives 2. A file that fails its check gives 1, as above.
    EXPECT_EQ(kevo({"verify", "--manifest", "junk.jsonl"}).status, 2);
    EXPECT_EQ(kevo({"verify", "--manifest", "encode.jsonl", "kevo/in/a.kevo"}).status, 2);
}

// Runs each faulty command against the same prepared directory and compares its exit status, the
// start of its message and the directory tree before and after.
TEST_F(Migration, MistakesAreRefusedWithNothingWritten) {
    page("page.pbm", 64, 32, 1);
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", "page.pbm", "page.kevo"}).status, 0);
    const auto kevoFile = readBytes(dir_ / "page.kevo");
    // Three cuts of one valid file: 20 bytes end inside the 28-byte header, 28 are the whole
    // header with no data, and 6 are only the very start. page.kevo must be at least 28 bytes long
    // for these ranges to be valid.
    writeBytes(dir_ / "short.kevo", {kevoFile.begin(), kevoFile.begin() + 20});
    writeBytes(dir_ / "header.kevo", {kevoFile.begin(), kevoFile.begin() + 28});
    writeBytes(dir_ / "magic.kevo", {kevoFile.begin(), kevoFile.begin() + 6});
    // At 14 bytes this is also shorter than a header, yet it must be reported as not a KEVO file
    // and not as cut short. The 6-byte file below gets the opposite answer because its start is
    // right.
    writeText(dir_ / "notes.txt", "not a picture\n");
    // The listed page.pbm would be written to out/page.kevo, which is the very file that serves as
    // the list in the fourth case.
    writeText(dir_ / "list.txt", "page.pbm\n");
    fs::create_directories(dir_ / "out");
    writeText(dir_ / "out/page.kevo", "page.pbm\n"); // a list where an output would go

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message; // the start of the one line on standard error
    };
    const std::vector<Case> cases = {
        {{"decode", "page.kevo", "x.jpg"}, 2, "kevo: the format of 'x.jpg' is not known by its name"},
        {{"decode", "page.kevo", "noextension"}, 2, "kevo: the format of 'noextension' is not known by its name"},
        {{"encode", "-d", "out", "--files-from", "list.txt", "--report", "list.txt"}, 2,
         "kevo: list.txt: is the list of --files-from; the report list.txt would overwrite it"},
        {{"encode", "-d", "out", "--files-from", "out/page.kevo"}, 2,
         "kevo: out/page.kevo: is the list of --files-from; the output of page.pbm would overwrite it"},
        {{"info", "short.kevo"}, 1, "kevo: short.kevo: the header is cut short (20 of 28 bytes)"},
        {{"info", "magic.kevo"}, 1, "kevo: magic.kevo: the header is cut short (6 of 28 bytes)"},
        {{"info", "header.kevo"}, 1, "kevo: header.kevo: no image data (the file ends after its header)"},
        {{"info", "notes.txt"}, 1, "kevo: notes.txt: not a KEVO file"},
    };
    // Taken once, after all inputs are in place. A case that leaves something behind fails its own
    // comparison and also those that follow.
    const auto before = tree(dir_);
    for (const auto& c : cases) {
        const Outcome run = kevo(c.args);
        EXPECT_EQ(run.status, c.status) << c.message;
        // rfind with position 0 can match only at the start, so this tests for a prefix. Several
        // expected messages stop short of the full line.
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        // Only the refusals with status 1 are held to a single line on standard error.
        if (c.status == 1) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        EXPECT_EQ(run.out, "") << c.message;
        EXPECT_EQ(tree(dir_), before) << c.message;
    }
    // The two lists are the files that the refused commands would have overwritten, so their
    // content is checked as well.
    EXPECT_EQ(readText(dir_ / "list.txt"), "page.pbm\n");
    EXPECT_EQ(readText(dir_ / "out/page.kevo"), "page.pbm\n");
    // --format names the format whatever the name.
    ASSERT_EQ(kevo({"decode", "-f", "png", "page.kevo", "x.jpg"}).status, 0);
    // x.jpg holds a PNG, and encode still reads it, so an input's format is not taken from its
    // name.
    ASSERT_EQ(kevo({"encode", "-q", "x.jpg", "again.kevo"}).status, 0);
    // info --json keeps its status field on standard output.
    const auto described = jsonLines(kevo({"info", "--json", "short.kevo", "header.kevo"}).out);
    ASSERT_EQ(described.size(), 2u);
    expectFields(described[0], {{"status", "failed"}, {"message", "the header is cut short (20 of 28 bytes)"}});
    expectFields(described[1], {{"status", "failed"}, {"message", "no image data (the file ends after its header)"}});
}

// Data after the image must not change the result, and an endless stream must not hang the tool.
// Text after the image brings a warning; blank space does not.
TEST_F(Migration, InputsAreReadOnlyAsFarAsTheirHeaderSays) {
    const fs::path source = page("page.pbm", 64, 32, 2);
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", "page.pbm", "page.kevo"}).status, 0);
    writeText(dir_ / "trailing.pbm", readText(source) + "\nsome notes someone appended\n");
    writeText(dir_ / "spaces.pbm", readText(source) + "\n\n");
    // An endless stream after the image: only a look past the image is read, and nothing waits
    // for its end (timeout ends a tool that does).
    const std::string kevoBinary = KEVO_BINARY;
    struct Case {
        std::vector<std::string> command;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"timeout", "20", "sh", "-c", "(cat page.pbm; yes) | " + kevoBinary + " encode --default-dpi=300 - s.kevo"},
         "kevo: standard input: warning: data follows the image; it is ignored\n"},
        {{kevoBinary, "encode", "--default-dpi=300", "trailing.pbm", "s.kevo"},
         "kevo: trailing.pbm: warning: data follows the image; it is ignored\n"},
        {{kevoBinary, "encode", "--default-dpi=300", "spaces.pbm", "s.kevo"}, ""},
    };
    // In the piped case the shell returns the status of kevo, the last command of the pipe. If
    // kevo waited for the end of the stream, timeout would stop it after 20 seconds and give a
    // nonzero status.
    for (const auto& c : cases) {
        const Outcome run = tool(c.command);
        ASSERT_EQ(run.status, 0) << c.command.back() << run.err;
        EXPECT_EQ(run.err, c.err);
        ASSERT_EQ(kevo({"decode", "s.kevo", "s.pbm"}).status, 0);
        expectSamePixels(dir_ / "s.pbm", source);
        // Equal bytes, not just equal pixels: whatever followed the input leaves no trace in the
        // output.
        EXPECT_TRUE(readBytes(dir_ / "s.kevo") == readBytes(dir_ / "page.kevo"));
    }
    // info reads the start of standard input, not all of an endless one.
    Outcome run = tool({"timeout", "20", "sh", "-c", "(cat page.kevo; yes) | " + kevoBinary + " info -"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The stream has no end, so info reports a lower bound of 1048576 bytes (1 MiB) and prints "-"
    // for the bits per pixel, which would need the full size.
    EXPECT_NE(run.out.find("standard input: KEVO Proprietary, 64 x 32, 1 bpp, 300 x 300 dpi, orientation 0, "
                           "palette FFFFFF/000000 (1 is black), more than 1048576 bytes, - bits/pixel\n"),
              std::string::npos) << run.out;
    // With a finite file on standard input the exact size is known and must be printed.
    run = kevo({"info", "-"}, inputFrom(dir_ / "page.kevo"));
    EXPECT_NE(run.out.find(", " + std::to_string(fs::file_size(dir_ / "page.kevo")) + " bytes, "), std::string::npos)
        << run.out;
    // Reading from standard input must leave no .kevo-in file behind in the working directory.
    for (const auto& name : entries(dir_)) EXPECT_EQ(name.rfind(".kevo-in", 0), std::string::npos) << name;
}

// Another thread keeps appending to the input while the tool reads it. Encode, decode and verify
// must each notice, fail, and leave no output.
TEST_F(Migration, AnInputThatChangesWhileItIsReadFails) {
    // Large inputs, grown all the while: every read spans a change.
    page("big.pbm", 4000, 3000, 3, 3);
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", "big.pbm", "big.kevo"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        const char* input;
        const char* output; // nothing when empty
    };
    const std::vector<Case> cases = {
        {{"encode", "--default-dpi=300", "grown.pbm", "out.kevo"}, "big.pbm", "out.kevo"},
        {{"decode", "grown.kevo", "out.pbm"}, "big.kevo", "out.pbm"},
        {{"verify", "grown.kevo"}, "big.kevo", ""},
    };
    for (const auto& c : cases) {
        // The input is the last argument, or the one before it when an output follows: index 2 of
        // 4 for encode, 1 of 3 for decode, 1 of 2 for verify.
        const std::string grown = c.args[c.args.size() - (c.output[0] ? 2 : 1)];
        // Spaces after the data (ignored by every reader) make the read long enough to be caught.
        writeText(dir_ / grown, readText(dir_ / c.input) + std::string(16 << 20, ' '));
        // Written by this thread and read by the grower, so it must be atomic. The thread also
        // holds references to stop and grown, so it has to be joined before they go out of scope;
        // a fatal assertion in between would destroy a running thread and end the program.
        std::atomic<bool> stop{false};
        std::thread grower([&] {
            std::ofstream out(dir_ / grown, std::ios::binary | std::ios::app);
            while (!stop) {
                // Without the flush the space would sit in the stream's buffer and the file would
                // not grow yet.
                out << ' ' << std::flush;
                std::this_thread::yield();
            }
        });
        const Outcome run = kevo(c.args);
        // stop must be set before the join, or the grower would never end.
        stop = true;
        grower.join();
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.err, "kevo: " + grown + ": changed while it was read (its size or modification time moved)\n")
            << c.args[0];
        if (c.output[0]) {
            EXPECT_FALSE(fs::exists(dir_ / c.output)) << c.args[0];
        }
    }
}

// A temporary's name carries the output's name, the host, the process id and a short suffix. A
// rerun may delete one only if all of them fit and the process is gone. The first half checks this
// with made-up names, the second with runs that are really killed.
TEST_F(Migration, ARerunRemovesTheTemporariesOfAKilledRunAndOnlyThose) {
    page("page.pbm", 64, 32, 1);
    fs::create_directories(dir_ / "out");
    // Zero-filled and passed as one byte shorter, so the name stays terminated even if gethostname
    // cuts it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The host part holds letters and digits only, at most 16 of them: "build-07.example" becomes
    // "build07example". This must match how the tool forms it, or the stale file below would look
    // like another host's and stay.
    std::string ours;
    for (const char* c = host; *c != '\0' && ours.size() < 16; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) ours += *c;
    // A process that is gone, and one that is alive (this test).
    const pid_t child = fork();
    // _exit skips the exit handlers and buffered output inherited from the test program. The
    // waitpid after it matters too: until the child is reaped, its id still counts as an existing
    // process.
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child), alive = std::to_string(getpid());
    const std::vector<std::string> stale = {".page.kevo.kevotmp-" + ours + "-" + dead + "-a1B2c3"};
    // Each name differs from the stale one in a single respect, so a missing check in the cleanup
    // shows up as one particular deleted file.
    const std::vector<std::string> kept = {
        ".page.kevo.kevotmp-" + ours + "-" + alive + "-a1B2c3",    // its process still runs
        ".page.kevo.kevotmp-elsewhere-" + dead + "-a1B2c3",        // another host's, on a shared disk
        ".other.kevo.kevotmp-" + ours + "-" + dead + "-a1B2c3",    // not an output of this run
        ".page.kevo.kept",                                         // a user's hidden file
        ".page.kevo.kevotmp-" + ours + "-" + dead + "-toolongname", // not a name we make
    };
    for (const auto& name : stale) writeText(dir_ / "out" / name, "half");
    for (const auto& name : kept) writeText(dir_ / "out" / name, "mine");
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", "-d", "out", "page.pbm"}).status, 0);
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir_ / "out" / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(readText(dir_ / "out" / name), "mine") << name;

    // A run killed outright leaves its temporaries; the rerun over the same outputs clears them.
    if (underValgrind()) return;
    std::vector<std::string> batch = {"encode", "-q", "--default-dpi=300", "-j", "2", "-d", "big"};
    for (int i = 0; i < 16; ++i) {
        page(numbered("in/p", 10 + i) + ".pbm", 2000, 1500, static_cast<uint32_t>(i), 3);
        batch.push_back(numbered("in/p", 10 + i) + ".pbm");
    }
    // Counts the temporaries in big, which does not exist until a run has created it.
    auto temporaries = [&] {
        size_t count = 0;
        if (fs::exists(dir_ / "big"))
            for (const auto& name : entries(dir_ / "big")) count += name.find(".kevotmp-") != std::string::npos;
        return count;
    };
    // Whether a kill lands while a temporary exists is a matter of timing, so there are up to 20
    // attempts, each starting without big. The loop ends as soon as a killed run has left one
    // behind.
    for (int attempt = 0; attempt < 20 && temporaries() == 0; ++attempt) {
        fs::remove_all(dir_ / "big");
        // start returns while the batch is running. The polling after it ends when a temporary
        // shows up or the batch has finished by itself.
        const pid_t pid = start(batch);
        while (temporaries() == 0 && waitpid(pid, nullptr, WNOHANG) == 0) std::this_thread::yield();
        // SIGKILL can't be caught, so the run has no chance to remove its own temporaries.
        kill(pid, SIGKILL);
        finish(pid);
    }
    ASSERT_GT(temporaries(), 0u) << "no run was caught with a temporary file";
    // Outputs finished before the kill are skipped this time, but temporaries must go all the
    // same.
    batch.push_back("--skip-existing");
    ASSERT_EQ(kevo(batch).status, 0);
    EXPECT_EQ(temporaries(), 0u);
    // One entry for each of the 16 inputs, so nothing else is left in the directory.
    EXPECT_EQ(entries(dir_ / "big").size(), 16u);
}

// File names are bytes, while JSON text must be valid Unicode. The test checks that a report still
// identifies such files exactly, and that verify can find them again from it.
TEST_F(Migration, NamesThatAreNotUtf8AreKeptByteForByteInJson) {
    // The bytes ff and fe never occur in UTF-8. Two names that differ only there would become one
    // if the bytes were simply replaced. The escape ends at the dot because a dot is not a hex
    // digit; a digit or a letter a to f there would be read as part of it.
    const std::vector<std::string> names = {"scan\xff.pbm", "scan\xfe.pbm"};
    for (size_t i = 0; i < names.size(); ++i) page("in/" + names[i], 40, 20, static_cast<uint32_t>(i));
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", "-r", "-d", "out", "in", "--report", "r.jsonl"}).status, 0);
    const auto lines = jsonLines(readText(dir_ / "r.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> inputs, outputs;
    for (const auto& line : lines) {
        // The name fields are readable text; the Raw fields hold the bytes.
        inputs.insert(tool({"sh", "-c", "printf %s " + line["inputRaw"].get<std::string>() + " | base64 -d"}).out);
        // The Raw fields are base64, which has no spaces or quotes, so the value can stand
        // unquoted in the shell command.
        outputs.insert(tool({"sh", "-c", "printf %s " + line["outputRaw"].get<std::string>() + " | base64 -d"}).out);
    }
    EXPECT_EQ(inputs, (std::set<std::string>{"in/" + names[0], "in/" + names[1]}));
    EXPECT_EQ(outputs, (std::set<std::string>{"out/in/scan\xff.kevo", "out/in/scan\xfe.kevo"}));
    // A UTF-8 name gets no Raw field; a manifest finds the files by their bytes.
    page("plain.pbm", 40, 20, 3);
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", "plain.pbm", "plain.kevo", "--report", "p.jsonl"}).status, 0);
    EXPECT_FALSE(jsonLines(readText(dir_ / "p.jsonl"))[0].contains("inputRaw"));
    // The manifest lists names that its readable fields can't reproduce, so this passes only if
    // the files are opened by their raw bytes.
    const Outcome audit = kevo({"verify", "-q", "--manifest", "r.jsonl"});
    EXPECT_EQ(audit.status, 0) << audit.err;
    const auto info = jsonLines(kevo({"info", "--json", "out/in/scan\xff.kevo"}).out);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["fileRaw"], "b3V0L2luL3NjYW7/Lmtldm8=");
}

// Twelve files are checked by four jobs, and the output is compared as one string, so a line
// printed out of argument order fails the test.
TEST_F(Migration, VerifyRunsManyFilesAtOnceWithItsLinesInOrder) {
    std::vector<std::string> args = {"verify", "-j", "4"};
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        const std::string name = numbered("p", 10 + i);
        // The heights cycle through 200, 240 and 280, so the files differ in the work they need.
        page(name + ".pbm", 300, 200 + 40 * (i % 3), static_cast<uint32_t>(i), 2);
        ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", name + ".pbm", name + ".kevo"}).status, 0);
        args.push_back(name + ".kevo");
        expected += name + ".kevo: ok\n";
    }
    const Outcome run = kevo(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    // Only the start is compared; what follows "in " is left open.
    EXPECT_EQ(run.err.rfind("kevo: verified 12 of 12 files in ", 0), 0u) << run.err;
    EXPECT_EQ(kevo({"verify", "-j", "0", "p10.kevo"}).status, 2);
}

TEST_F(Migration, EveryReportLineSaysWhatMadeItWhenAndWithWhichSettings) {
    REQUIRE_PROGRAMS("pnmtotiff", "tiffcp");
    page("a.pbm", 60, 30, 1);
    page("b.pbm", 60, 30, 2);
    tiff("a.pbm", "a.tif", 0);
    tiff("b.pbm", "b.tif", 0);
    ASSERT_EQ(tool({"tiffcp", "a.tif", "b.tif", "two.tif"}).status, 0);
    const std::string version = kevo({"--version"}).out; // "kevo VERSION\n"
    ASSERT_EQ(version.rfind("kevo ", 0), 0u);
    struct Case {
        std::vector<std::string> args;
        json settings;
    };
    const std::vector<Case> cases = {
        {{"encode", "--threshold=100", "--default-dpi=200x100", "--page=2", "two.tif", "b.kevo"},
         {{"format", "kevo"}, {"threshold", 100}, {"defaultDpi", {200, 100}}, {"page", 2}, {"allPages", false},
          {"xres", nullptr}, {"yres", nullptr}, {"orientation", nullptr}}},
        {{"encode", "--all-pages", "--xres=150", "--orientation=2", "-d", "pages", "two.tif"},
         {{"format", "kevo"}, {"threshold", nullptr}, {"defaultDpi", nullptr}, {"page", nullptr}, {"allPages", true},
          {"xres", 150}, {"yres", nullptr}, {"orientation", 2}}},
        {{"decode", "b.kevo", "b.tif"}, {{"format", "tiff"}}},
        {{"decode", "-f", "png", "-d", "png", "b.kevo"}, {{"format", "png"}}},
        {{"verify", "--against", "two.tif", "--page=2", "b.kevo"}, {{"threshold", nullptr}, {"page", 2}}},
    };
    // The time as a report line gives it, by date(1): UTC, ISO 8601, to the second.
    auto utcNow = [this] {
        const std::string now = tool({"date", "-u", "+%Y-%m-%dT%H:%M:%SZ"}).out;
        return now.substr(0, now.find('\n'));
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"-q", "--report", "r.jsonl"});
        const std::string before = utcNow();
        const Outcome run = kevo(args);
        const std::string after = utcNow();
        ASSERT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        const auto lines = jsonLines(readText(dir_ / "r.jsonl"));
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines) {
            SCOPED_TRACE(line.dump());
            EXPECT_EQ("kevo " + line["version"].get<std::string>() + "\n", version);
            expectFields(line, {{"tool", "kevo"}, {"command", c.args[0]}, {"settings", c.settings}});
            const std::string time = line["time"].get<std::string>();
            EXPECT_EQ(time.size(), 20u);
            EXPECT_GE(time, before);
            EXPECT_LE(time, after);
        }
    }
}

TEST_F(Migration, WithManyJobsTheReportKeepsTheOrderOfTheInputs) {
    // The first pages are the largest, so that later ones finish first.
    std::vector<std::string> inputs;
    for (int i = 0; i < 12; ++i) {
        const std::string name = numbered("in/p", 10 + i) + ".pbm";
        page(name, 1200 - 80 * i, 900 - 60 * i, static_cast<uint32_t>(i), 3);
        inputs.push_back(name);
    }
    auto reported = [&](const char* report) {
        std::vector<std::string> args = {"encode", "-q", "-j", "4", "--default-dpi=300", "--report", report, "-d",
                                         std::string(report) + ".out"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        EXPECT_EQ(kevo(args).status, 0);
        std::vector<json> lines = jsonLines(readText(dir_ / report));
        for (auto& line : lines) {
            line.erase("seconds");
            line.erase("time");
            line.erase("output");
        }
        return lines;
    };
    const auto first = reported("one.jsonl");
    ASSERT_EQ(first.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(first[i]["input"], inputs[i]);
    EXPECT_EQ(reported("two.jsonl"), first);
}

TEST_F(Migration, AManifestIsCheckedFromAnyFolderAndAfterTheArchiveMoved) {
    for (const char* name : {"in/a.pbm", "in/b.pbm"}) page(name, 90, 40, static_cast<uint32_t>(name[3]));
    ASSERT_EQ(kevo({"encode", "-q", "--default-dpi=300", "-r", "-d", "kevo", "in", "--report", "encode.jsonl"}).status, 0);
    const auto lines = jsonLines(readText(dir_ / "encode.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    const std::string root = fs::canonical(dir_).string();
    for (const auto& line : lines) EXPECT_EQ(line["root"], root);

    // From another folder: the names start from the folder the report records.
    fs::create_directories(dir_ / "elsewhere");
    Outcome run = tool({"env", "-C", "elsewhere", KEVO_BINARY, "verify", "--manifest", "../encode.jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, root + "/kevo/in/a.kevo: ok, unchanged since ../encode.jsonl\n" + root +
                           "/kevo/in/b.kevo: ok, unchanged since ../encode.jsonl\n");

    // Moved to new storage: --root names where the names start now.
    fs::create_directories(dir_ / "new");
    fs::rename(dir_ / "kevo", dir_ / "new/kevo");
    fs::copy(dir_ / "encode.jsonl", dir_ / "new/encode.jsonl");
    run = kevo({"verify", "--manifest", "new/encode.jsonl"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kevo: kevo/in/a.kevo: cannot open: No such file or directory"),
              std::string::npos) << run.err;
    run = kevo({"verify", "--manifest", "new/encode.jsonl", "--root", "new"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "new/kevo/in/a.kevo: ok, unchanged since new/encode.jsonl\n"
                       "new/kevo/in/b.kevo: ok, unchanged since new/encode.jsonl\n");
    EXPECT_EQ(kevo({"verify", "--root", "new", "new/kevo/in/a.kevo"}).status, 2);
}

} // namespace
} // namespace tool_tests
