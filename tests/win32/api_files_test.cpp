// kevoapi.dll's path forms on Windows' own files, under wine: a page written, probed and read
// back; files that are absent, cut short or of another kind; a folder where a file should be.
// kevoEncodeFile writes beside its target and moves the file over it when complete: a failure
// leaves the old file's bytes and nothing beside them.
#include <gtest/gtest.h>

#include <kevo/kevo.h>

#define WIN32_NO_STATUS // kevo's STATUS_NO_MEMORY, not the NT status
#include <windows.h>
#undef WIN32_NO_STATUS

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "api_test_support.h"

namespace {

namespace fs = std::filesystem;

size_t entriesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

void setReadOnly(const fs::path& path, bool readOnly) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add);
}

// The blocks of kevoEncodeFile, from an allocator that looks at the folder each time: once a
// second entry (the file being written) is there, it notes what the target holds then and, if
// asked, opens the target as a reader that lets nobody delete it would, until the call is over,
// so that the move at the end fails.
struct Watch {
    fs::path dir;
    fs::path target;
    bool holdTarget = false;
    bool sawTemporary = false;
    std::vector<uint8_t> targetMeanwhile;
    HANDLE held = INVALID_HANDLE_VALUE;

    static void* allocate(void* user, size_t size) {
        auto* self = static_cast<Watch*>(user);
        if (!self->sawTemporary && entriesIn(self->dir) == 2) {
            self->sawTemporary = true;
            self->targetMeanwhile = testing_support::readBytes(self->target);
            if (self->holdTarget)
                self->held = CreateFileA(self->target.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        return std::malloc(size);
    }
    static void release(void*, void* block) { std::free(block); }

    int encode(const api_testing::Image& image) {
        KevoOptions options{};
        options.allocate = allocate;
        options.release = release;
        options.allocatorUser = this;
        struct Call {
            const Watch* watch;
            const api_testing::Image* image;
        } call{this, &image};
        const int status = kevoWithOptions(&options, [](void* user) {
            const auto* c = static_cast<const Call*>(user);
            return kevoEncodeFile(c->watch->target.string().c_str(), c->image->bits.data(),
                                  static_cast<size_t>(c->image->rowBytes()), c->image->width, c->image->height,
                                  nullptr);
        }, &call);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        return status;
    }
};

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

TEST_F(ApiWin32Files, TheOldFileStaysWholeUntilTheNewOneReplacesItOrTheCallFails) {
    const api_testing::Image image = api_testing::generatedPage(150, 60);
    int status = 0;
    const std::vector<uint8_t> file = api_testing::encode(image, &status);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const struct {
        const char* what;
        bool holdTarget;
        int status;
    } cases[] = {
        {"replaced", false, KEVO_OK},
        {"held open by a reader until the call is over", true, KEVO_ERROR_FILE_CREATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Watch watch{dir_, dir_ / "page.kevo", c.holdTarget, false, {}, INVALID_HANDLE_VALUE};
        testing_support::writeBytes(watch.target, old);
        EXPECT_EQ(watch.encode(image), c.status);
        EXPECT_TRUE(watch.sawTemporary) << "nothing was written beside the target";
        EXPECT_EQ(watch.targetMeanwhile, old);
        EXPECT_EQ(testing_support::readBytes(watch.target), c.status == KEVO_OK ? file : old);
        EXPECT_EQ(entriesIn(dir_), 1u) << "a temporary is left beside the target";
    }
}

TEST_F(ApiWin32Files, TargetsThatCannotBeReplacedAreLeftAsTheyWere) {
    const api_testing::Image image = api_testing::generatedPage(40, 10);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    testing_support::writeBytes(at("read-only.kevo"), old);
    setReadOnly(at("read-only.kevo"), true);
    fs::create_directory(dir_ / "folder.kevo");
    for (const char* name : {"read-only.kevo", "folder.kevo", "folder.kevo/"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kevoEncodeFile(at(name).c_str(), image.bits.data(), static_cast<size_t>(image.rowBytes()),
                                 image.width, image.height, nullptr),
                  KEVO_ERROR_FILE_CREATE);
        EXPECT_EQ(entriesIn(dir_), 2u);
    }
    EXPECT_EQ(testing_support::readBytes(at("read-only.kevo")), old);
    EXPECT_TRUE(fs::is_empty(dir_ / "folder.kevo"));
    setReadOnly(at("read-only.kevo"), false);
}

TEST_F(ApiWin32Files, APipeIsWrittenInPlace) {
    // A pipe of the test's own: nothing can be staged beside it, so the file goes straight in.
    const std::string name = "\\\\.\\pipe\\kevo-api-test-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 1 << 16, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        ConnectNamedPipe(pipe, nullptr); // fails, and the bytes are there all the same, if the writer came first
        uint8_t block[4096];
        DWORD got = 0;
        while (ReadFile(pipe, block, sizeof block, &got, nullptr) && got > 0) received.insert(received.end(), block, block + got);
    });
    const api_testing::Image image = api_testing::generatedPage(90, 30);
    EXPECT_EQ(kevoEncodeFile(name.c_str(), image.bits.data(), static_cast<size_t>(image.rowBytes()), image.width,
                             image.height, nullptr),
              KEVO_OK);
    // Should the call never have come, the reader is let go by a writer of the test's own.
    HANDLE unblock = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (unblock != INVALID_HANDLE_VALUE) CloseHandle(unblock);
    reader.join();
    CloseHandle(pipe);
    int status = 0;
    EXPECT_EQ(received, api_testing::encode(image, &status));
}

} // namespace
