// The harness of the tool's end-to-end tests: each test gets a fresh folder, runs the built
// binary (and netpbm or libtiff's tools as independent producers and readers) in it, and makes
// its own pictures, so that the tool is tested without the corpus too.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tool_tests {

namespace fs = std::filesystem;
using testing_support::Image;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Where a started program reads and writes: standard input from `input` (an empty file in the
// test's folder when not given), standard output to `output` (captured when not given).
struct Streams {
    fs::path input;
    fs::path output;
    rlim_t fileSizeLimit = 0; // > 0 caps the files the program may write (SIGXFSZ at its default)
};
inline Streams inputFrom(fs::path path) { return {std::move(path), {}, 0}; }
inline Streams outputTo(fs::path path) { return {{}, std::move(path), 0}; }
inline Streams filesCappedAt(rlim_t bytes) { return {{}, {}, bytes}; }

std::string readText(const fs::path& path);
void writeText(const fs::path& path, const std::string& text);
bool haveProgram(const std::string& name);

// A picture with the features of a page (rules, boxes, blocks of "text", a noisy band) made from
// a seed; noise > 0 makes that band denser, so that the file is large.
Image testPicture(int32_t width, int32_t height, uint32_t seed, int noise = 1);
void writePbm(const fs::path& path, const Image& image);
// Pixels of a PBM written by anyone, with the padding bits of every row cleared.
Image pixelsOf(const fs::path& pbm);
void expectSamePixels(const fs::path& actual, const fs::path& expected);
// Names in a folder, the hidden ones (temporary files) included, sorted.
std::vector<std::string> entries(const fs::path& folder);
// Every file below a folder, as paths relative to it, sorted.
std::vector<std::string> tree(const fs::path& folder);

// The objects of JSON lines (a report, info --json).
std::vector<nlohmann::json> jsonLines(const std::string& text);
// Every field of `expected` has the same value in `object`.
void expectFields(const nlohmann::json& object, const nlohmann::json& expected);

// True when the tests run under valgrind, which traces the tool too: a process killed by a
// signal there reports its threads' memory as lost.
bool underValgrind();

// Whether the tests run as root.
bool isRoot();

// The first of the programs that is not installed, or nothing.
std::optional<std::string> missingProgram(std::initializer_list<const char*> names);

#define REQUIRE_PROGRAMS(...)                                                                 \
    if (const auto missing = ::tool_tests::missingProgram({__VA_ARGS__}))                   \
    GTEST_SKIP() << *missing << " is not installed"

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the tool (kevo) or another program in the test's folder and waits for it.
    Outcome kevo(std::vector<std::string> args, const Streams& streams = {});
    Outcome tool(const std::vector<std::string>& command, const Streams& streams = {});
    // Starts the tool without waiting; finish() waits and collects what it wrote.
    pid_t start(std::vector<std::string> args, const Streams& streams = {});
    Outcome finish(pid_t pid);

    // The tool's command line run as another user (65534) when the tests run as root, who may
    // write any file: the tool and its libraries are copied where that user can reach them,
    // since the build may lie in a private folder. Runs as the tool itself otherwise.
    std::vector<std::string> asAnotherUser(std::vector<std::string> args);

    // A generated page written as PBM in the test's folder; returns its path.
    fs::path page(const std::string& name, int32_t width, int32_t height, uint32_t seed = 1, int noise = 1);

    fs::path dir_;

private:
    fs::path otherUserTools_; // the copies for asAnotherUser, beside dir_
};

} // namespace tool_tests
