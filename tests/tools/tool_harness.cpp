// The tool tests' harness: processes, pictures, folders.
#include "tool_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tool_tests {

using testing_support::readBytes;
using testing_support::writeBytes;

// Runs programs for the tests and makes and compares the files they work on. SetUp gives each test
// an empty folder; spawn starts a child process there with its standard streams tied to files, and
// finish waits for it, gathers what it wrote and deletes the capture files. kevo and tool do both
// steps in one call, while start leaves the process running until finish. The captures have fixed
// names in the folder, so two processes running at once in one test would share them unless given
// their own streams. The remaining functions generate repeatable pictures, read them back and list
// folders.
std::string readText(const fs::path& path) {
    const auto bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

void writeText(const fs::path& path, const std::string& text) { writeBytes(path, {text.begin(), text.end()}); }

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        // The last folder has no colon after it, so find returns npos and min turns that into the
        // end of the string. Without it, end + 1 would wrap to 0 and the loop would start again.
        // "/usr/bin:/bin" gives ends 8 and 13, then start 14 stops it.
        const size_t end = std::min(folders.find(':', start), folders.size());
        if (access((folders.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The same arguments always give the same picture. Each step draws from one number sequence, so
// adding, removing or reordering a draw changes everything painted after it.
Image testPicture(int32_t width, int32_t height, uint32_t seed, int noise) {
    Image image = testing_support::blankImage(width, height);
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so they are dropped before
        // callers take remainders.
        return state >> 8;
    };
    auto set = [&](int32_t x, int32_t y) {
        // Clips to the picture, so boxes may run over the right and bottom edges. Pixels are only
        // ever turned black here, never back to white.
        if (x >= 0 && y >= 0 && x < width && y < height)
            image.bits[static_cast<size_t>(y) * static_cast<size_t>(image.rowBytes()) + static_cast<size_t>(x / 8)] |=
                static_cast<uint8_t>(0x80 >> (x % 8));
    };
    // Must come before the boxes, whose positions are remainders by width and height.
    if (width == 0 || height == 0) return image;
    for (int32_t x = 0; x < width; ++x) set(x, height / 10); // a rule across the page
    for (int32_t y = 0; y < height; ++y) set(width - 1, y);  // and one down the last column
    for (int box = 0; box < 6; ++box) { // boxes, some filled
        const int32_t x0 = static_cast<int32_t>(next() % static_cast<uint32_t>(width));
        const int32_t y0 = static_cast<int32_t>(next() % static_cast<uint32_t>(height));
        // Boxes are 3 to 62 wide and 3 to 42 high; an unfilled one gets only its four edges.
        const int32_t w = 3 + static_cast<int32_t>(next() % 60), h = 3 + static_cast<int32_t>(next() % 40);
        const bool filled = next() % 2 == 0;
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x)
                if (filled || y == y0 || y == y0 + h - 1 || x == x0 || x == x0 + w - 1) set(x, y);
    }
    // Lines are 7 rows high and start 14 rows apart. Columns are 2 to 6 apart, and about two
    // thirds of their pixels are black.
    for (int32_t line = height / 5; line < height; line += 14) // "text": short runs on lines
        for (int32_t x = 4; x < width - 4; x += 2 + static_cast<int32_t>(next() % 5))
            for (int32_t y = line; y < line + 7 && y < height; ++y)
                if (next() % 3 != 0) set(x, y);
    const int32_t band = height / 3; // a noisy band
    // noise sets how many rows the band takes, and about half of its white pixels turn black.
    // Height 100 with noise 2 gives 100 / 8 * 2 = 24 rows from row 33; the limit height - band
    // keeps it on the page.
    for (int32_t y = band; y < band + std::min<int32_t>(height / 8 * noise, height - band); ++y)
        for (int32_t x = 0; x < width; ++x)
            if (next() % 2 == 0) set(x, y);
    return image;
}

void writePbm(const fs::path& path, const Image& image) {
    std::string header = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // The bits go out unchanged because Image already has PBM's layout: rows filled up to whole
    // bytes, leftmost pixel in the highest bit, 1 for black.
    bytes.insert(bytes.end(), image.bits.begin(), image.bits.end());
    writeBytes(path, bytes);
}

Image pixelsOf(const fs::path& pbm) {
    auto image = testing_support::readPbm(pbm);
    EXPECT_TRUE(image.has_value()) << pbm << " is not a PBM";
    // The failure is already recorded, so the caller gets an empty image and can go on.
    if (!image) return {};
    // With width 10, two bits of the last byte count and the mask is 0xC0. A width divisible by 8
    // has no padding, and the mask would then be 0 and wipe eight real pixels.
    if (image->width % 8 != 0)
        for (int32_t y = 0; y < image->height; ++y)
            image->bits[static_cast<size_t>(y) * image->rowBytes() + image->rowBytes() - 1] &=
                static_cast<uint8_t>(0xFF << (8 - image->width % 8));
    return *image;
}

void expectSamePixels(const fs::path& actual, const fs::path& expected) {
    const Image a = pixelsOf(actual), b = pixelsOf(expected);
    EXPECT_EQ(a.width, b.width) << actual;
    EXPECT_EQ(a.height, b.height) << actual;
    // Whole buffers can be compared because pixelsOf has cleared the padding. EXPECT_TRUE keeps a
    // failure from printing the pixel bytes.
    EXPECT_TRUE(a.bits == b.bits) << actual << " differs from " << expected;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so sorting is what lets tests compare with a
    // written list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

void ToolTest::SetUp() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test programs running side by side apart. Anything left under the same
    // name is removed before the test starts.
    dir_ = fs::temp_directory_path() / ("kevo-cli-" + std::to_string(getpid()) + "-" + test->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

void ToolTest::TearDown() {
    if (!otherUserTools_.empty()) fs::remove_all(otherUserTools_);
    // The folder of a failed test is kept for a look at its files; the copied tools go in either
    // case.
    if (!HasFailure()) fs::remove_all(dir_);
}

// Returns a complete command for tool(). Passing it to kevo() would put the binary's name in front
// a second time.
std::vector<std::string> ToolTest::asAnotherUser(std::vector<std::string> args) {
    if (!isRoot()) {
        args.insert(args.begin(), KEVO_BINARY);
        return args;
    }
    // Lies beside dir_ rather than in it, so the copies do not appear when a test lists its
    // folder.
    otherUserTools_ = dir_.string() + ".tools";
    fs::create_directories(otherUserTools_);
    for (const char* file : {KEVO_BINARY, KEVO_LIBRARIES})
        fs::copy_file(file, otherUserTools_ / fs::path(file).filename(), fs::copy_options::overwrite_existing);
    fs::permissions(otherUserTools_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    // The library path is searched before the build's run path, so the copies are the ones loaded.
    std::vector<std::string> command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                        "LD_LIBRARY_PATH=" + otherUserTools_.string(),
                                        (otherUserTools_ / fs::path(KEVO_BINARY).filename()).string()};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

namespace {

pid_t spawn(const std::vector<std::string>& command, const fs::path& folder, const Streams& streams) {
    const fs::path input = streams.input.empty() ? folder / ".stdin" : streams.input;
    // Written before the fork, so the child finds it. A program that reads standard input then
    // sees its end at once instead of waiting on the terminal.
    if (streams.input.empty()) writeBytes(input, {});
    const fs::path out = streams.output.empty() ? folder / ".stdout" : streams.output;
    const fs::path err = folder / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves out the exit handlers and buffered output that the child inherited from the
        // test program. 127 is what a shell reports for a command it cannot find, so a failed
        // start shows up as that status.
        if (in < 0 || o < 0 || e < 0) _exit(127);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Comes after the opens, so relative paths in streams are resolved against the test
        // program's folder and not the test's.
        if (chdir(folder.c_str()) != 0) _exit(127);
        // Staged standard input and output go to the test's folder too.
        setenv("TMPDIR", folder.c_str(), 1);
        // SIGXFSZ keeps its default action (the end of the process), as in a user's shell with
        // a file size limit: the tool must turn the limit into a write error of its own.
        if (streams.fileSizeLimit > 0) {
            signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{streams.fileSizeLimit, streams.fileSizeLimit};
            // The limit also holds for the files behind standard output and error, not just those
            // the tool opens itself.
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        // The pointers refer to the strings in command, which stay in place until execvp replaces
        // the process. execvp needs the closing null pointer and comes back only on failure.
        for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

pid_t ToolTest::start(std::vector<std::string> args, const Streams& streams) {
    args.insert(args.begin(), KEVO_BINARY);
    return spawn(args, dir_, streams);
}

Outcome ToolTest::finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome run;
    // A process ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (const auto* name : {".stdout", ".stderr", ".stdin"}) {
        // A stream that the caller directed elsewhere has no capture file, so its text stays
        // empty. .stdin adds nothing to the outcome and is only deleted.
        if (!fs::exists(dir_ / name)) continue;
        (std::string(name) == ".stdout" ? run.out : run.err) += std::string(name) == ".stdin" ? "" : readText(dir_ / name);
        fs::remove(dir_ / name);
    }
    return run;
}

Outcome ToolTest::kevo(std::vector<std::string> args, const Streams& streams) {
    return finish(start(std::move(args), streams));
}

Outcome ToolTest::tool(const std::vector<std::string>& command, const Streams& streams) {
    return finish(spawn(command, dir_, streams));
}

fs::path ToolTest::page(const std::string& name, int32_t width, int32_t height, uint32_t seed, int noise) {
    const fs::path path = dir_ / name;
    // The name may include folders: "in/a.pbm" creates "in" first.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    writePbm(path, testPicture(width, height, seed, noise));
    return path;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    // A line that is not JSON, an empty one included, makes parse throw, which ends the test as
    // failed. Empty text gives an empty list.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

void expectFields(const nlohmann::json& object, const nlohmann::json& expected) {
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(object.contains(key) ? object.at(key) : nlohmann::json(), value) << key;
}

bool underValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    // Valgrind loads its own vgpreload libraries into the traced program through this variable.
    return preload != nullptr && std::string(preload).find("vgpreload") != std::string::npos;
}

bool isRoot() { return geteuid() == 0; }

// Checks in the given order and stops at the first name not found, which REQUIRE_PROGRAMS prints
// as the reason for skipping.
std::optional<std::string> missingProgram(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (!haveProgram(name)) return name;
    return std::nullopt;
}

} // namespace tool_tests
