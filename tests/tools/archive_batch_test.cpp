// What an archive migration asks of the tool: trees and lists of inputs, resuming an interrupted
// batch, reports a program can read, auditing against the originals, salvage, warnings where
// data is dropped or invented, and grey inputs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_harness.h"

namespace tool_tests {
namespace {

using nlohmann::json;
using testing_support::readBytes;
using testing_support::writeBytes;

using ArchiveBatch = ToolTest;

bool pixel(const Image& image, int32_t x, int32_t y) { return (image.row(y)[x / 8] >> (7 - x % 8)) & 1; }

// The image as netpbm grey: black pixels `dark`, white ones `light`, of the given maxval.
std::string asPgm(const Image& image, int dark, int light, int maxval, bool plain = false) {
    std::string text = std::string(plain ? "P2\n" : "P5\n") + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n" + std::to_string(maxval) + "\n";
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const int value = pixel(image, x, y) ? dark : light;
            if (plain) text += std::to_string(value) + (x + 1 == image.width ? "\n" : " ");
            else if (maxval > 255) text += {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
            else text += static_cast<char>(value);
        }
    return text;
}

TEST_F(ArchiveBatch, TreesKeepTheirRelativePathsSoEqualNamesNeverMeet) {
    const fs::path first = page("2019/box1/scan001.pbm", 120, 60, 1);
    const fs::path second = page("2020/box1/scan001.pbm", 90, 70, 2);
    const fs::path loose = page("loose/scan001.pbm", 40, 30, 3);
    writeText(dir_ / "2019/box1/notes.txt", "not an image\n");
    const Outcome encoded = kevo({"encode", "-q", "-r", "-d", "out/new", "2019", "2020/", "loose/scan001.pbm"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(tree(dir_ / "out"), (std::vector<std::string>{"new/2019/box1/scan001.kevo", "new/2020/box1/scan001.kevo",
                                                            "new/loose/scan001.kevo"}));
    // "." adds no folder of its own.
    const Outcome decoded = kevo({"decode", "-q", "-r", "-d", "back", "out/new/."});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    expectSamePixels(dir_ / "back/2019/box1/scan001.pbm", first);
    expectSamePixels(dir_ / "back/2020/box1/scan001.pbm", second);
    expectSamePixels(dir_ / "back/loose/scan001.pbm", loose);
    EXPECT_EQ(tree(dir_ / "back").size(), 3u);

    // Without -r a folder is not an image, and one name from two folders is refused.
    Outcome run = kevo({"encode", "-q", "-d", "flat", "2019"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kevo: 2019: is a directory\n");
    run = kevo({"encode", "-q", "-d", "flat", "2019/box1/scan001.pbm", "2020/box1/scan001.pbm"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("would both be written to flat/scan001.kevo"), std::string::npos) << run.err;
}

TEST_F(ArchiveBatch, FilesFromTakesNamesWithSpacesAndNewlines) {
    const std::vector<std::string> names = {"in/a b.pbm", "in/new\nline.pbm", "in/plain.pbm"};
    for (size_t i = 0; i < names.size(); ++i) page(names[i], 30 + static_cast<int32_t>(i), 20, static_cast<uint32_t>(i));
    std::string nul;
    for (const auto& name : names) nul += name + '\0';
    writeText(dir_ / "list0", nul);
    writeText(dir_ / "list", "in/a b.pbm\n\nin/plain.pbm\n");

    struct Case {
        std::vector<std::string> args;
        Streams streams;
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {{"--files-from", "list0", "-0"}, {}, {"a b.kevo", "new\nline.kevo", "plain.kevo"}},
        {{"--files-from=-", "--null"}, inputFrom(dir_ / "list0"), {"a b.kevo", "new\nline.kevo", "plain.kevo"}},
        {{"--files-from", "list"}, {}, {"a b.kevo", "plain.kevo"}},
        {{"-r", "--files-from", "list"}, {}, {"in/a b.kevo", "in/plain.kevo"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_ / "out");
        std::vector<std::string> args = {"encode", "-q", "-d", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = kevo(args, c.streams);
        ASSERT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(tree(dir_ / "out"), c.outputs) << c.args[0];
    }
    EXPECT_EQ(kevo({"encode", "-d", "out", "--files-from", "missing"}).status, 2);
    EXPECT_EQ(kevo({"encode", "-0", "-d", "out", "in/plain.pbm"}).status, 2);
}

TEST_F(ArchiveBatch, SkipExistingFinishesABatchInterruptedBySigterm) {
    if (underValgrind()) GTEST_SKIP() << "a killed process reports its threads as leaks under valgrind";
    constexpr int PAGES = 40;
    std::vector<std::string> batch = {"encode", "-q", "-j", "2", "-d", "out"};
    for (int i = 0; i < PAGES; ++i) {
        const std::string name = "in/p" + std::to_string(100 + i) + ".pbm";
        page(name, 1728, 1200, static_cast<uint32_t>(i), 3);
        batch.push_back(name);
    }
    std::vector<std::string> clean = batch;
    clean[5] = "clean";
    ASSERT_EQ(kevo(clean).status, 0);

    const pid_t pid = start(batch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto done = [&] {
        if (!fs::exists(dir_ / "out")) return 0l;
        const auto names = entries(dir_ / "out");
        return std::count_if(names.begin(), names.end(), [](const std::string& name) { return name[0] != '.'; });
    };
    while (done() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGTERM);
    const Outcome interrupted = finish(pid);
    ASSERT_EQ(interrupted.status, 128 + SIGTERM) << "the batch ended before the signal: " << interrupted.err;
    // The signal removed the temporary files; what is there is complete.
    std::vector<std::string> kept = entries(dir_ / "out");
    for (const auto& name : kept) {
        EXPECT_NE(name[0], '.') << "left behind: " << name;
        EXPECT_TRUE(readBytes(dir_ / "out" / name) == readBytes(dir_ / "clean" / name)) << name;
    }
    ASSERT_LT(kept.size(), static_cast<size_t>(PAGES));

    std::vector<std::string> rerun = batch;
    rerun.insert(rerun.end(), {"--skip-existing", "--report", "report.jsonl"});
    const Outcome resumed = kevo(rerun);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    size_t skipped = 0, ok = 0;
    for (const auto& line : jsonLines(readText(dir_ / "report.jsonl"))) {
        skipped += line["status"] == "skipped";
        ok += line["status"] == "ok";
    }
    EXPECT_EQ(skipped, kept.size());
    EXPECT_EQ(ok, PAGES - kept.size());
    EXPECT_EQ(entries(dir_ / "out"), entries(dir_ / "clean"));
    for (const auto& name : entries(dir_ / "clean"))
        EXPECT_TRUE(readBytes(dir_ / "out" / name) == readBytes(dir_ / "clean" / name)) << name;
    // The summary counts the skipped files.
    rerun.erase(rerun.begin() + 1); // without -q
    const Outcome again = kevo(rerun);
    EXPECT_NE(again.err.find("encoded 0 of " + std::to_string(PAGES) + " files in "), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(", " + std::to_string(PAGES) + " skipped"), std::string::npos) << again.err;
}

// A report line that calls an output ok is written only once the output is in place (and
// synced): a batch killed outright at any moment leaves no ok line without its whole output.
TEST_F(ArchiveBatch, ABatchKilledOutrightLeavesNoOkLineWithoutItsOutput) {
    if (underValgrind()) GTEST_SKIP() << "a killed process reports its threads as leaks under valgrind";
    constexpr int PAGES = 40;
    std::vector<std::string> pages;
    for (int i = 0; i < PAGES; ++i) {
        pages.push_back("in/p" + std::to_string(100 + i) + ".pbm");
        page(pages.back(), 1728, 1200, static_cast<uint32_t>(i), 3);
    }
    auto batch = [&](const std::string& command, const std::string& folder, const std::vector<std::string>& inputs) {
        std::vector<std::string> args = {command, "-q", "-j", "3", "-d", folder};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return args;
    };
    ASSERT_EQ(kevo(batch("encode", "kevo", pages)).status, 0);
    std::vector<std::string> kevoPages;
    for (const auto& name : entries(dir_ / "kevo")) kevoPages.push_back("kevo/" + name);
    ASSERT_EQ(kevo(batch("decode", "pbm", kevoPages)).status, 0);

    struct Case {
        std::string command, expected; // the clean run's folder
        std::vector<std::string> inputs;
    };
    for (const Case& c : {Case{"encode", "kevo", pages}, Case{"decode", "pbm", kevoPages}}) {
        SCOPED_TRACE(c.command);
        fs::remove_all(dir_ / "out");
        fs::remove(dir_ / "killed.jsonl");
        auto args = batch(c.command, "out", c.inputs);
        args.insert(args.end(), {"--report", "killed.jsonl"});
        const pid_t pid = start(args);
        // Killed as soon as the report names a few outputs, while most are still being made.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto written = [&] {
            const std::string text = readText(dir_ / "killed.jsonl");
            return std::count(text.begin(), text.end(), '\n');
        };
        while (written() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(pid, SIGKILL);
        const Outcome killed = finish(pid);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << "the batch ended before the signal: " << killed.err;
        const auto lines = jsonLines(readText(dir_ / "killed.jsonl"));
        ASSERT_GE(lines.size(), 2u);
        ASSERT_LT(lines.size(), static_cast<size_t>(PAGES));
        for (const auto& line : lines) {
            ASSERT_EQ(line["status"], "ok") << line.dump();
            const fs::path output = dir_ / line["output"].get<std::string>();
            ASSERT_TRUE(fs::exists(output)) << line.dump();
            EXPECT_TRUE(readBytes(output) == readBytes(dir_ / c.expected / output.filename())) << output;
        }
    }
}

// An output that cannot be synced fails its job and its report line, is not put in place and
// leaves the file it would have replaced; the batch's other outputs are made.
TEST_F(ArchiveBatch, AnOutputThatCannotBeSyncedFailsItsLineAndKeepsTheOldFile) {
    if (underValgrind()) GTEST_SKIP() << "the preloaded fsync is not valgrind's business";
    for (const char* name : {"in/a.pbm", "in/b.pbm", "in/c.pbm"}) page(name, 300, 200, 5);
    ASSERT_EQ(kevo({"encode", "-q", "-d", "kevo", "in/a.pbm", "in/b.pbm", "in/c.pbm"}).status, 0);
    struct Case {
        std::string command, folder;
        std::vector<std::string> inputs;
    };
    for (const Case& c : {Case{"encode", "kevo", {"in/a.pbm", "in/b.pbm", "in/c.pbm"}},
                          Case{"decode", "pbm", {"kevo/a.kevo", "kevo/b.kevo", "kevo/c.kevo"}}}) {
        SCOPED_TRACE(c.command);
        fs::create_directories(dir_ / "out");
        const std::string old = "out/b." + c.folder;
        writeText(dir_ / old, "old");
        // The sanitizers' runtime stays first where a sanitizer build preloads it.
        std::vector<std::string> command = {"env", "LD_PRELOAD=" + std::string(KEVO_FAILING_SYNC) +
                                                       (std::getenv("LD_PRELOAD") ? " " + std::string(std::getenv("LD_PRELOAD")) : ""),
                                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                            "KEVO_TEST_FAIL_SYNC=b." + c.folder, KEVO_BINARY, c.command, "-q", "-j", "2",
                                            "--report", "report.jsonl", "-d", "out"};
        command.insert(command.end(), c.inputs.begin(), c.inputs.end());
        const Outcome run = tool(command);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(old + ": cannot write the output: Input/output error"), std::string::npos) << run.err;
        const auto lines = jsonLines(readText(dir_ / "report.jsonl"));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0]["status"], "ok");
        EXPECT_EQ(lines[1]["status"], "failed");
        EXPECT_EQ(lines[1]["message"], "cannot write the output: Input/output error");
        EXPECT_EQ(lines[2]["status"], "ok");
        EXPECT_EQ(readText(dir_ / old), "old");
        for (const char* name : {"a", "c"}) EXPECT_TRUE(fs::exists(dir_ / "out" / (std::string(name) + "." + c.folder)));
        for (const auto& name : entries(dir_ / "out")) EXPECT_NE(name[0], '.') << "left behind: " << name;
        fs::remove_all(dir_ / "out");
    }
}

TEST_F(ArchiveBatch, SkipExistingTakesALinkForTheFileItNames) {
    page("dangling.pbm", 64, 32, 1);
    page("kept.pbm", 64, 32, 2);
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "made");
    ASSERT_EQ(kevo({"encode", "-q", "--xres=100", "kept.pbm", "made/kept.kevo"}).status, 0);
    const auto kept = readBytes(dir_ / "made/kept.kevo");
    fs::create_symlink("../made/kept.kevo", dir_ / "out/kept.kevo");
    fs::create_symlink("../made/dangling.kevo", dir_ / "out/dangling.kevo"); // nothing there yet
    const Outcome run = kevo({"encode", "-q", "--xres=300", "--skip-existing", "--report", "r.jsonl", "-d", "out",
                              "dangling.pbm", "kept.pbm"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, json> byInput;
    for (const auto& line : jsonLines(readText(dir_ / "r.jsonl"))) byInput[line["input"]] = line;
    ASSERT_EQ(byInput.size(), 2u);
    EXPECT_EQ(byInput["dangling.pbm"]["status"], "ok");
    EXPECT_EQ(byInput["kept.pbm"]["status"], "skipped");
    EXPECT_TRUE(fs::is_symlink(dir_ / "out/dangling.kevo"));
    EXPECT_GT(fs::file_size(dir_ / "made/dangling.kevo"), 0u);
    EXPECT_TRUE(readBytes(dir_ / "made/kept.kevo") == kept);
}

// A resumed run takes an output for done only when it decodes completely: one cut short (as a
// killed copy leaves it), empty, damaged or of another kind is made again, with a warning.
TEST_F(ArchiveBatch, SkipExistingRedoesAnOutputThatDoesNotDecodeCompletely) {
    page("page.pbm", 400, 300, 3, 4);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "clean.kevo"}).status, 0);
    ASSERT_EQ(kevo({"decode", "-q", "clean.kevo", "clean.pbm"}).status, 0);
    const auto clean = readBytes(dir_ / "clean.kevo"), cleanPbm = readBytes(dir_ / "clean.pbm");
    ASSERT_GT(clean.size(), 3000u);
    auto damaged = clean;
    for (size_t i = 40; i < damaged.size(); i += 7) damaged[i] ^= 0x5a;
    struct Case {
        const char* what;
        std::vector<uint8_t> kevo;   // the existing output of encode
        std::vector<uint8_t> pbm;    // of decode
        const char* encodeWarning;   // after "the existing output does not decode completely ("
    };
    const std::vector<Case> cases = {
        {"cut to 3000 bytes", {clean.begin(), clean.begin() + 3000}, {cleanPbm.begin(), cleanPbm.begin() + 3000},
         "truncated or unreadable at row "},
        {"empty", {}, {}, "it is not a KEVO file"},
        {"damaged", damaged, {'P', '4', '\n', '9'}, "damaged"},
        {"of another kind", {'P', '4', '\n'}, {'Q', 'B', 'V', 'X'}, "it is not a KEVO file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        testing_support::writeBytes(dir_ / "out/page.kevo", c.kevo);
        testing_support::writeBytes(dir_ / "out/clean.pbm", c.pbm);
        const Outcome encoded = kevo({"encode", "--skip-existing", "--report", "e.jsonl", "-d", "out", "page.pbm"});
        EXPECT_EQ(encoded.status, 0) << encoded.err;
        EXPECT_NE(encoded.err.find("kevo: page.pbm: warning: the existing output does not decode completely (" +
                                   std::string(c.encodeWarning)), std::string::npos) << encoded.err;
        EXPECT_NE(encoded.err.find("); made again\n"), std::string::npos) << encoded.err;
        EXPECT_TRUE(readBytes(dir_ / "out/page.kevo") == clean);
        const auto encodeLines = jsonLines(readText(dir_ / "e.jsonl"));
        ASSERT_EQ(encodeLines.size(), 1u);
        EXPECT_EQ(encodeLines[0]["status"], "ok");

        const Outcome decoded = kevo({"decode", "-q", "--skip-existing", "--report", "d.jsonl", "-d", "out", "clean.kevo"});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_TRUE(readBytes(dir_ / "out/clean.pbm") == cleanPbm);
        const auto decodeLines = jsonLines(readText(dir_ / "d.jsonl"));
        ASSERT_EQ(decodeLines.size(), 1u);
        EXPECT_EQ(decodeLines[0]["status"], "ok");
    }
    // Complete outputs are still skipped.
    const Outcome again = kevo({"encode", "-q", "--skip-existing", "--report", "e.jsonl", "-d", "out", "page.pbm"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(jsonLines(readText(dir_ / "e.jsonl")).at(0)["status"], "skipped");
}

TEST_F(ArchiveBatch, ReportsAndInfoJsonAreJsonLines) {
    const fs::path source = page("page.pbm", 100, 50, 1);
    writeText(dir_ / "bad.pbm", "P4\n9");
    const std::string odd = "we\"ird\n\\name.pbm";
    page(odd, 20, 10, 2);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "out/old.kevo"}).status, 1); // no folder yet
    fs::create_directories(dir_ / "out");
    fs::copy(source, dir_ / "old.pbm");
    ASSERT_EQ(kevo({"encode", "-q", "old.pbm", "out/old.kevo"}).status, 0);
    const auto old = readBytes(dir_ / "out/old.kevo");
    const Outcome run = kevo({"encode", "-q", "--xres=200", "--yres=100", "--skip-existing", "--report", "r.jsonl",
                              "-d", "out", "page.pbm", "bad.pbm", odd, "old.pbm"});
    EXPECT_EQ(run.status, 1);
    const auto lines = jsonLines(readText(dir_ / "r.jsonl"));
    ASSERT_EQ(lines.size(), 4u);
    std::map<std::string, json> byInput;
    for (const auto& line : lines) byInput[line["input"]] = line;
    const json& ok = byInput["page.pbm"];
    expectFields(ok, {{"output", "out/page.kevo"},
                      {"status", "ok"},
                      {"message", ""},
                      {"width", 100},
                      {"height", 50},
                      {"xResolution", 200},
                      {"yResolution", 100},
                      {"inputBytes", fs::file_size(source)},
                      {"outputBytes", fs::file_size(dir_ / "out/page.kevo")}});
    EXPECT_GE(ok["seconds"].get<double>(), 0.0);
    EXPECT_EQ(byInput["bad.pbm"]["status"], "failed");
    EXPECT_EQ(byInput["bad.pbm"]["message"], "not a valid PBM header (bad height)");
    EXPECT_EQ(byInput[odd]["status"], "ok");
    EXPECT_EQ(byInput["old.pbm"]["status"], "skipped");
    EXPECT_TRUE(readBytes(dir_ / "out/old.kevo") == old);

    // decode and verify report the same fields.
    fs::remove(dir_ / "out/old.kevo");
    ASSERT_EQ(kevo({"decode", "-q", "--report=d.jsonl", "out/page.kevo", "page-back.pbm"}).status, 0);
    const auto decoded = jsonLines(readText(dir_ / "d.jsonl"));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0]["output"], "page-back.pbm");
    EXPECT_EQ(decoded[0]["outputBytes"], fs::file_size(dir_ / "page-back.pbm"));
    EXPECT_EQ(decoded[0]["width"], 100);
    ASSERT_EQ(kevo({"verify", "-q", "--report", "v.jsonl", "-r", "out"}).status, 0);
    const auto verified = jsonLines(readText(dir_ / "v.jsonl"));
    ASSERT_EQ(verified.size(), 2u);
    EXPECT_TRUE(verified[0]["output"].is_null());
    EXPECT_EQ(verified[0]["status"], "ok");
    // A report on standard output is all that goes there: no "ok" lines between its lines.
    const Outcome toOutput = kevo({"verify", "--report", "-", "out/page.kevo", "bad.pbm"});
    EXPECT_EQ(toOutput.status, 1);
    std::istringstream reported(toOutput.out);
    int reportedLines = 0;
    for (std::string line; std::getline(reported, line); ++reportedLines) EXPECT_TRUE(json::accept(line)) << line;
    EXPECT_EQ(reportedLines, 2);

    // info --json: the fields of the text line, one object a line, failures included.
    const Outcome text = kevo({"info", "out/page.kevo"});
    const Outcome info = kevo({"info", "--json", "out/page.kevo", "bad.pbm", "missing.kevo"});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "");
    const auto described = jsonLines(info.out);
    ASSERT_EQ(described.size(), 3u);
    const json& page = described[0];
    expectFields(page, {{"file", "out/page.kevo"},
                        {"status", "ok"},
                        {"format", "KEVO Proprietary"},
                        {"width", 100},
                        {"height", 50},
                        {"bitsPerPixel", 1},
                        {"xResolution", 200},
                        {"yResolution", 100},
                        {"orientation", 0},
                        {"palette", {"FFFFFF", "000000"}},
                        {"blackColour", 1},
                        {"bytes", fs::file_size(dir_ / "out/page.kevo")}});
    char density[32];
    std::snprintf(density, sizeof density, "%.4f", page["bitsPerPixelStored"].get<double>());
    EXPECT_NE(text.out.find(std::string(density) + " bits/pixel"), std::string::npos) << text.out;
    EXPECT_EQ(described[1]["status"], "failed");
    EXPECT_EQ(described[1]["message"], "not a KEVO file");
    EXPECT_EQ(described[2]["message"], "cannot open: No such file or directory");
}

TEST_F(ArchiveBatch, VerifyAgainstTheOriginalNamesTheFirstDifferingRow) {
    const fs::path source = page("originals/2019/scan.pbm", 77, 40, 5);
    ASSERT_EQ(kevo({"encode", "-q", "-r", "-d", "kevo", "originals/2019"}).status, 0);
    Image changed = pixelsOf(source);
    changed.bits[static_cast<size_t>(16) * static_cast<size_t>(changed.rowBytes()) + 9] ^= 0x20; // row 17, x 74
    writePbm(dir_ / "changed.pbm", changed);

    Outcome run = kevo({"verify", "--against", source.string(), "kevo/2019/scan.kevo"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "kevo/2019/scan.kevo: ok, the same pixels as " + source.string() + "\n");
    run = kevo({"verify", "--against=changed.pbm", "kevo/2019/scan.kevo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kevo: kevo/2019/scan.kevo: differs from the original changed.pbm at row 17 of 40\n");

    // A folder of originals: each found by the file's relative name.
    run = kevo({"verify", "-r", "--against", "originals", "kevo/2019"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "kevo/2019/scan.kevo: ok, the same pixels as originals/2019/scan.pbm\n");
    fs::remove(source);
    run = kevo({"verify", "-r", "--against", "originals", "kevo/2019"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no original originals/2019/scan.* (looked for .pbm, "), std::string::npos) << run.err;
    EXPECT_EQ(kevo({"verify", "--against", "changed.pbm", "kevo/2019/scan.kevo", "kevo/2019/scan.kevo"}).status, 2);
}

TEST_F(ArchiveBatch, SalvageWritesTheRowsThatDecodedAndSaysWhatTheyAreWorth) {
    const fs::path source = page("page.pbm", 150, 300, 9, 2);
    ASSERT_EQ(kevo({"encode", "-q", "page.pbm", "page.kevo"}).status, 0);
    const auto bytes = readBytes(dir_ / "page.kevo");
    writeBytes(dir_ / "short.kevo", {bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)});
    writeBytes(dir_ / "header.kevo", {bytes.begin(), bytes.begin() + 28});
    // A flipped byte that the decoder notices some rows later.
    for (size_t at = bytes.size() / 4; at < bytes.size(); ++at) {
        auto flipped = bytes;
        flipped[at] ^= 0x10;
        writeBytes(dir_ / "damaged.kevo", flipped);
        if (kevo({"verify", "-q", "damaged.kevo"}).err.find("damaged data") != std::string::npos) break;
    }

    EXPECT_EQ(kevo({"decode", "short.kevo", "plain.pbm"}).status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "plain.pbm"));

    const Image original = pixelsOf(source);
    struct Case {
        const char* input;
        const char* stop;  // the failure's words up to the row
        const char* claim; // what the rows are worth
        bool exact;
    };
    const std::vector<Case> cases = {
        {"short.kevo", "truncated or unreadable at row ", " rows exact; salvaged into salvaged.pbm", true},
        {"header.kevo", "truncated or unreadable at row ", " rows exact; salvaged into salvaged.pbm", true},
        {"damaged.kevo", "damaged data at row ",
         " rows decoded before the damage was found; rows before it may be wrong too; salvaged into salvaged.pbm", false},
    };
    for (const auto& c : cases) {
        const Outcome run = kevo({"decode", "--salvage", "--report", "r.jsonl", c.input, "salvaged.pbm"});
        EXPECT_EQ(run.status, 1) << c.input;
        const std::string prefix = std::string("kevo: ") + c.input + ": " + c.stop;
        ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        const int stopped = std::stoi(run.err.substr(prefix.size()));
        EXPECT_EQ(stopped > 1, std::string(c.input) != "header.kevo") << stopped;
        EXPECT_NE(run.err.find("; " + std::to_string(stopped - 1) + c.claim + ", the rest filled with colour 0"),
                  std::string::npos) << run.err;
        const auto lines = jsonLines(readText(dir_ / "r.jsonl"));
        ASSERT_EQ(lines.size(), 1u);
        const std::string digest = tool({"sha256sum", "salvaged.pbm"}).out.substr(0, 64);
        expectFields(lines[0], {{"status", "failed"},
                                {"rowsDecoded", stopped - 1},
                                {"rowsExact", c.exact},
                                {"outputBytes", fs::file_size(dir_ / "salvaged.pbm")},
                                {"outputSha256", digest}});
        const auto verified = jsonLines(kevo({"verify", "--report", "-", c.input}).out);
        ASSERT_EQ(verified.size(), 1u);
        expectFields(verified[0], {{"status", "failed"}, {"rowsDecoded", stopped - 1}, {"rowsExact", c.exact}});
        const Image got = pixelsOf(dir_ / "salvaged.pbm");
        ASSERT_EQ(got.width, original.width);
        ASSERT_EQ(got.height, original.height);
        const size_t row = static_cast<size_t>(got.rowBytes());
        const size_t decoded = static_cast<size_t>(stopped - 1) * row;
        // Only a truncation promises its rows; damaged data may be wrong before the row named.
        if (c.exact) {
            EXPECT_TRUE(std::equal(got.bits.begin(), got.bits.begin() + static_cast<long>(decoded), original.bits.begin()));
        }
        EXPECT_TRUE(std::all_of(got.bits.begin() + static_cast<long>(decoded), got.bits.end(), [](uint8_t b) { return b == 0; }));
    }
    // A document is whole or not at all: there is nothing to salvage into it.
    for (const char* output : {"-o", "doc.pdf"}) {
        const std::vector<std::string> args = std::string(output) == "-o"
                                                  ? std::vector<std::string>{"decode", "--salvage", "-o", "doc.tif", "short.kevo"}
                                                  : std::vector<std::string>{"decode", "--salvage", "short.kevo", output};
        const Outcome run = kevo(args);
        EXPECT_EQ(run.status, 2) << output;
        EXPECT_NE(run.err.find("--salvage does not go with a document"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir_ / "doc.tif"));
        EXPECT_FALSE(fs::exists(dir_ / "doc.pdf"));
    }
}

TEST_F(ArchiveBatch, WarningsWhereDataIsDroppedOrInvented) {
    REQUIRE_PROGRAMS("pnmtotiff", "tiffcp");
    const fs::path first = page("first.pbm", 64, 32, 1);
    const fs::path second = page("second.pbm", 48, 40, 2);
    ASSERT_EQ(tool({"pnmtotiff", "-g4", "-xresolution=200", "-yresolution=200", "first.pbm"},
                   outputTo(dir_ / "a.tif")).status, 0);
    ASSERT_EQ(tool({"pnmtotiff", "-g4", "-xresolution=200", "-yresolution=200", "second.pbm"},
                   outputTo(dir_ / "b.tif")).status, 0);
    ASSERT_EQ(tool({"tiffcp", "a.tif", "b.tif", "two.tif"}).status, 0);
    // An aspect ratio, not a resolution.
    ASSERT_EQ(tool({"pnmtotiff", "-g4", "-xresolution=200", "-yresolution=200", "-resolutionunit=none", "first.pbm"},
                   outputTo(dir_ / "unitless.tif")).status, 0);
    writeText(dir_ / "both.pbm", readText(first) + readText(second));

    struct Case {
        std::vector<std::string> args;
        std::string warning; // empty: none
    };
    const std::vector<Case> cases = {
        {{"encode", "first.pbm", "o.kevo"},
         "kevo: first.pbm: warning: the input records no resolution; saved as 300 dpi (give --default-dpi)\n"},
        {{"encode", "unitless.tif", "o.kevo"},
         "kevo: unitless.tif: warning: the input records no resolution; saved as 300 dpi (give --default-dpi)\n"},
        {{"encode", "--xres=300", "first.pbm", "o.kevo"}, ""},
        {{"encode", "--default-dpi=200", "first.pbm", "o.kevo"}, ""},
        {{"encode", "a.tif", "o.kevo"}, ""},
        {{"encode", "--page=2", "two.tif", "o.kevo"}, ""},
        {{"encode", "--xres=300", "--yres=300", "both.pbm", "o.kevo"},
         "kevo: both.pbm: warning: more images follow the first in this file; only the first is taken\n"},
        {{"encode", "-q", "both.pbm", "o.kevo"}, ""},
        {{"encode", "-q", "-d", "out", "a.tif", "first.pbm"}, ""},
    };
    for (const auto& c : cases) {
        const Outcome run = kevo(c.args);
        EXPECT_EQ(run.status, 0) << c.args[1];
        EXPECT_EQ(run.err, c.warning) << c.args[1];
    }

    // A batch counts a warning that many files share, and names each file with -v; a warning
    // of one file is not lost among them.
    for (const char* name : {"p1.pbm", "p2.pbm", "p3.pbm"}) fs::copy(first, dir_ / name);
    const std::vector<std::string> batch = {"-d", "batch", "p1.pbm", "p2.pbm", "both.pbm", "p3.pbm", "a.tif"};
    std::vector<std::string> args = {"encode", "-j", "1"};
    args.insert(args.end(), batch.begin(), batch.end());
    Outcome run = kevo(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.substr(0, run.err.rfind("kevo: encoded")),
              "kevo: both.pbm: warning: more images follow the first in this file; only the first is taken\n"
              "kevo: warning: 4 files: the input records no resolution; saved as 300 dpi (give --default-dpi) "
              "(-v names each)\n");
    // The report has every file's warnings.
    fs::remove_all(dir_ / "batch");
    args.insert(args.end(), {"-q", "--report", "batch.jsonl"});
    ASSERT_EQ(kevo(args).status, 0);
    for (const auto& line : jsonLines(readText(dir_ / "batch.jsonl")))
        EXPECT_EQ(line["warnings"].size(), line["input"] == "a.tif" ? 0u : line["input"] == "both.pbm" ? 2u : 1u)
            << line["input"];
    args.resize(args.size() - 3);
    fs::remove_all(dir_ / "batch");
    args.insert(args.begin() + 1, "-v");
    run = kevo(args);
    for (const char* name : {"p1.pbm", "p2.pbm", "both.pbm", "p3.pbm"})
        EXPECT_NE(run.err.find(std::string("kevo: ") + name + ": warning: the input records no resolution"),
                  std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("4 files"), std::string::npos) << run.err;

    // --all-pages writes every page, without a warning.
    const Outcome all = kevo({"encode", "-q", "--all-pages", "-d", "pages", "two.tif", "first.pbm"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(entries(dir_ / "pages"), (std::vector<std::string>{"first.kevo", "two-1.kevo", "two-2.kevo"}));
    ASSERT_EQ(kevo({"decode", "pages/two-2.kevo", "two-2.pbm"}).status, 0);
    expectSamePixels(dir_ / "two-2.pbm", second);
    EXPECT_EQ(kevo({"encode", "--all-pages", "two.tif", "x.kevo"}).status, 2);
    // A page's name that another input (two-2.pbm, decoded above) also gets is refused before
    // anything is written.
    const Outcome clash = kevo({"encode", "-q", "--all-pages", "-d", "clash", "two.tif", "two-2.pbm"});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("'two.tif' and 'two-2.pbm' would both be written to clash/two-2.kevo"), std::string::npos)
        << clash.err;
    EXPECT_FALSE(fs::exists(dir_ / "clash/two-2.kevo"));
}

TEST_F(ArchiveBatch, AReportNeverOverwritesAnInputOrAnOutput) {
    page("page.pbm", 64, 32, 1);
    ASSERT_EQ(kevo({"encode", "-q", "--xres=300", "page.pbm", "page.kevo"}).status, 0);
    fs::create_symlink("page.kevo", dir_ / "link.kevo");
    fs::create_directories(dir_ / "out");
    const auto pbm = readBytes(dir_ / "page.pbm"), kevoFile = readBytes(dir_ / "page.kevo");
    // The report's name forgotten before a list of files makes the first file the report.
    const std::vector<std::vector<std::string>> cases = {
        {"verify", "-q", "--report", "page.kevo", "link.kevo"},
        {"verify", "-q", "--report", "link.kevo", "page.kevo"},
        {"verify", "-q", "--against", "page.pbm", "--report", "page.pbm", "page.kevo"},
        {"encode", "-q", "--xres=300", "--report", "page.pbm", "-d", "out", "page.pbm"},
        {"decode", "-q", "--report", "page.kevo", "page.kevo", "back.pbm"},
        {"decode", "-q", "--report", "out/page.pbm", "-d", "out", "page.kevo"},
        {"encode", "-q", "--xres=300", "--report", "new.kevo", "page.pbm", "new.kevo"},
    };
    for (const auto& args : cases) {
        const std::string shown = args[0] + " " + args[args.size() - 2] + " " + args.back();
        const Outcome run = kevo(args);
        EXPECT_EQ(run.status, 2) << shown << ": " << run.err;
        EXPECT_NE(run.err.find("the report would overwrite"), std::string::npos) << shown << ": " << run.err;
        EXPECT_TRUE(readBytes(dir_ / "page.pbm") == pbm) << shown;
        EXPECT_TRUE(readBytes(dir_ / "page.kevo") == kevoFile) << shown;
        for (const char* output : {"back.pbm", "out/page.pbm", "new.kevo"})
            EXPECT_FALSE(fs::exists(dir_ / output)) << shown << ": " << output;
        writeBytes(dir_ / "page.pbm", pbm);
        writeBytes(dir_ / "page.kevo", kevoFile);
        for (const char* output : {"back.pbm", "out/page.pbm", "new.kevo"}) fs::remove(dir_ / output);
    }
}

TEST_F(ArchiveBatch, GreyInputsWithAThresholdAndBlackAndWhitePam) {
    const fs::path source = page("page.pbm", 61, 23, 4);
    const Image image = pixelsOf(source);
    writeText(dir_ / "grey.pgm", asPgm(image, 40, 220, 255));
    writeText(dir_ / "grey16.pgm", asPgm(image, 10000, 60000, 65535));
    writeText(dir_ / "plain.pgm", asPgm(image, 3, 12, 15, true));
    std::string pam = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) +
                      "\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n";
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) pam += static_cast<char>(pixel(image, x, y) ? 0 : 1);
    writeText(dir_ / "bw.pam", pam);
    std::vector<std::string> inputs = {"grey.pgm", "grey16.pgm", "plain.pgm"};
    if (haveProgram("pnmtotiff")) {
        for (const auto* name : {"grey.pgm", "grey16.pgm"}) {
            const Outcome made = tool({"pnmtotiff", "-lzw", name}, outputTo(dir_ / (std::string(name) + ".tif")));
            ASSERT_EQ(made.status, 0) << made.err;
            inputs.push_back(std::string(name) + ".tif");
        }
    }
    for (const auto& input : inputs) {
        Outcome run = kevo({"encode", "-q", input, "o.kevo"});
        EXPECT_EQ(run.status, 1) << input;
        EXPECT_NE(run.err.find("give --threshold N (0-256) to make it bi-level"), std::string::npos) << run.err;
        run = kevo({"encode", "-q", "--threshold", "128", input, "o.kevo"});
        ASSERT_EQ(run.status, 0) << input << ": " << run.err;
        ASSERT_EQ(kevo({"decode", "o.kevo", "o.pbm"}).status, 0);
        expectSamePixels(dir_ / "o.pbm", source);
    }
    const Outcome run = kevo({"encode", "-q", "bw.pam", "o.kevo"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(kevo({"decode", "o.kevo", "o.pbm"}).status, 0);
    expectSamePixels(dir_ / "o.pbm", source);
}

TEST_F(ArchiveBatch, EveryCommandTakesHelpAndQuietAndNamesFolders) {
    page("page.pbm", 40, 20, 1);
    ASSERT_EQ(kevo({"encode", "-q", "-d", "made/on/the/way", "page.pbm"}).status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "made/on/the/way/page.kevo"));
    fs::create_directories(dir_ / "folder.kevo");
    for (const std::string command : {"encode", "decode", "info", "verify"}) {
        const Outcome help = kevo({command, "-h"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out.rfind("Usage: kevo " + command, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("-q, --quiet"), std::string::npos) << command;
    }
    const Outcome verify = kevo({"verify", "-q", "made/on/the/way/page.kevo"});
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out, "");
    const Outcome info = kevo({"info", "-q", "page.pbm"});
    EXPECT_EQ(info.status, 1);
    for (const auto& args : std::vector<std::vector<std::string>>{{"decode", "folder.kevo", "out.pbm"},
                                                                  {"info", "folder.kevo"},
                                                                  {"verify", "folder.kevo"}}) {
        const Outcome run = kevo(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err, "kevo: folder.kevo: is a directory\n") << args[0];
    }
    // A header claiming 30000 pixels a row is out of range, not a palette problem.
    auto wide = readBytes(dir_ / "made/on/the/way/page.kevo");
    wide[10] = 0x30;
    wide[11] = 0x75;
    writeBytes(dir_ / "wide.kevo", wide);
    const Outcome described = kevo({"info", "wide.kevo"});
    EXPECT_EQ(described.status, 1);
    EXPECT_EQ(described.err, "kevo: wide.kevo: the header's width of 30000 is out of range (at most 29999 pixels)\n");
}

} // namespace
} // namespace tool_tests
