// A filter host on Windows: loads kevo.dll at run time, finds its entry points by ordinal
// only, and drives them with real files through the stand-in kernel DLL, whose fault
// injection and accounting it controls (kevokrnl.dll, linked with this program).
#include <kevo/filter.h>

// Without WIN32_NO_STATUS the system headers define STATUS_NO_MEMORY as an NT status macro,
// which would replace the module's status of that name.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "robustness/fault_sweep.h"
#include "robustness/robustness_host.h"
#include "support/clean_kernel.h"
#include "support/corpus_test.h"
#include "support/filter_hosts.h"
#include "support/test_support.h"
#include "win32/test_kernel.h"

namespace {

using testing_support::blankImage;
using testing_support::Image;
using testing_support::LoadHost;
using testing_support::SaveHost;

using InfoEntry = int32_t(KEVO_CALL*)(FltInfoRequest*);
using LoadEntry = int32_t(KEVO_CALL*)(FltLoadRequest*);
using SaveEntry = int32_t(KEVO_CALL*)(FltSaveRequest*);
using LoadG4Entry = int32_t(KEVO_CALL*)(FltG4Request*);
using SaveG4Entry = int32_t(KEVO_CALL*)(FltSaveG4Request*);
using LibraryEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

enum : WORD {
    ORDINAL_DLL_MAIN = 1,
    ORDINAL_INFO = 100,
    ORDINAL_LOAD = 101,
    ORDINAL_SAVE = 102,
    ORDINAL_LOAD_G4 = 103,
    ORDINAL_SAVE_G4 = 104
};

template <typename Entry>
Entry entryAt(HMODULE dll, WORD ordinal) {
    FARPROC proc = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    Entry entry = nullptr;
    static_assert(sizeof entry == sizeof proc);
    std::memcpy(&entry, &proc, sizeof entry);
    return entry;
}

struct Module {
    HMODULE dll = nullptr;
    LibraryEntry dllMain = nullptr;
    InfoEntry info = nullptr;
    LoadEntry load = nullptr;
    SaveEntry save = nullptr;
    LoadG4Entry loadG4 = nullptr;
    SaveG4Entry saveG4 = nullptr;
};

// The module, loaded once for the whole program, the way a filter host keeps its filters.
const Module& module() {
    static const Module loaded = [] {
        Module m;
        m.dll = LoadLibraryA("kevo.dll");
        if (m.dll == nullptr) return m;
        m.dllMain = entryAt<LibraryEntry>(m.dll, ORDINAL_DLL_MAIN);
        m.info = entryAt<InfoEntry>(m.dll, ORDINAL_INFO);
        m.load = entryAt<LoadEntry>(m.dll, ORDINAL_LOAD);
        m.save = entryAt<SaveEntry>(m.dll, ORDINAL_SAVE);
        m.loadG4 = entryAt<LoadG4Entry>(m.dll, ORDINAL_LOAD_G4);
        m.saveG4 = entryAt<SaveG4Entry>(m.dll, ORDINAL_SAVE_G4);
        return m;
    }();
    return loaded;
}

// A temporary file name of this test, removed again when the test ends.
class TempFile {
public:
    explicit TempFile(const std::string& suffix) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kevo-w32-") + test->test_suite_name() + "-" + test->name() + suffix;
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = (std::filesystem::temp_directory_path() / name).string();
        std::filesystem::remove(path_);
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* name() const { return path_.c_str(); }
    bool exists() const { return std::filesystem::exists(path_); }
    std::vector<uint8_t> bytes() const { return testing_support::readBytes(path_); }
    void write(const std::vector<uint8_t>& bytes) const { testing_support::writeBytes(path_, bytes); }

private:
    std::string path_;
};

// ---- Saving and loading through the module's entry points, with the hosts of the native
// tests: white colour 0, black colour 1, 300 x 300 dpi.

struct Save {
    SaveHost host;
    bool endAfterClose = false; // every handle was closed when end ran

    Save(const char* fileName, const Image& image) : host(fileName, image) {
        host.atEnd = [this] { endAfterClose = kernelOpenHandles() == 0; };
    }
    int32_t run() { return host.save(module().save); }
};

int32_t load(LoadHost& host) { return host.load(module().load); }

// Probes a file through a handle of the kernel, as the host does before it loads.
int32_t probe(const char* fileName, FltFileInfo& info, bool fromEnd = false) {
    const int32_t handle = hostOpen(fileName, HOST_OPEN_BINARY, HOST_PERMISSION_READ);
    EXPECT_GE(handle, 0);
    if (fromEnd) hostSeek(handle, 0, 2);
    FltInfoRequest request{};
    request.file = handle;
    request.info = &info;
    const int32_t result = module().info(&request);
    hostClose(handle);
    return result;
}

// Strokes over noise: codes to several 32768-byte blocks, so that saves write and loads read
// more than once.
Image patternImage(int32_t width, int32_t height) {
    Image image = blankImage(width, height);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            if ((x + y) % 13 < 3 || (noise >> 16) % 5 == 0)
                image.bits[static_cast<size_t>(y) * static_cast<size_t>(image.rowBytes()) + static_cast<size_t>(x / 8)] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
        }
    return image;
}

std::vector<uint8_t> corpusHeader(uint16_t width, uint16_t height) {
    return {'Q', 'B', 'V', 'X', 0x01, 0, 0, 0, 0x01, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0x2C, 0x01, 0x2C, 0x01, 0x02, 0,
            0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The test kernel DLL's controls as the shared checks and sweeps take them; its files are real.
const test_kernel::Controls& testKernelDll() {
    static const test_kernel::Controls controls{
        [] { kernelReset(); },
        []() -> KernelFaults& { return *kernelFaults(); },
        [] { return *kernelCounters(); },
        []() -> int64_t { return kernelLiveBlocks(); },
        [] { return kernelOpenHandles(); },
        [] {
            std::vector<std::string> errors;
            for (int32_t i = 0; i < kernelErrorCount(); ++i) errors.emplace_back(kernelError(i));
            return errors;
        },
        [] {
            std::vector<uint32_t> sizes;
            for (int32_t i = 0; i < kernelWriteSizeCount(); ++i) sizes.push_back(kernelWriteSize(i));
            return sizes;
        },
        [](const std::string& name) -> std::optional<std::vector<uint8_t>> {
            if (!std::filesystem::exists(name)) return std::nullopt;
            return testing_support::readBytes(name);
        },
        [](const std::string& name, std::vector<uint8_t> bytes) { testing_support::writeBytes(name, bytes); },
    };
    return controls;
}

void expectKernelClean() { testing_support::expectClean(testKernelDll()); }

class Win32Host : public ::testing::Test {
protected:
    void SetUp() override {
        kernelReset();
        ASSERT_NE(module().dll, nullptr) << "kevo.dll not loaded, error " << GetLastError();
    }
    void TearDown() override { kernelReset(); }
};

// ---- The library and its entry points.

TEST_F(Win32Host, EntryPointsAreFoundByOrdinalAndNoOtherOrdinalBelow100) {
    EXPECT_NE(module().dllMain, nullptr);
    EXPECT_NE(module().info, nullptr);
    EXPECT_NE(module().load, nullptr);
    EXPECT_NE(module().save, nullptr);
    EXPECT_NE(module().loadG4, nullptr);
    EXPECT_NE(module().saveG4, nullptr);
    for (WORD ordinal = 2; ordinal < 100; ++ordinal)
        EXPECT_EQ(GetProcAddress(module().dll, MAKEINTRESOURCEA(ordinal)), nullptr) << "ordinal " << ordinal;
}

TEST_F(Win32Host, DllMainReturnsTrueForEveryNotification) {
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH})
        EXPECT_EQ(module().dllMain(module().dll, reason, nullptr), TRUE) << "reason " << reason;
    // Loading and unloading a second reference goes through the loader's own notifications.
    HMODULE again = LoadLibraryA("kevo.dll");
    EXPECT_EQ(again, module().dll);
    EXPECT_TRUE(FreeLibrary(again));
}

// ---- fltInfo on a handle the host opened.

TEST_F(Win32Host, ProbeDescribesTheFileOrLeavesTheRecordAlone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool fromEnd;
        int32_t result;
    };
    const std::vector<uint8_t> header = corpusHeader(100, 50);
    std::vector<uint8_t> wrongMagic = header;
    wrongMagic[0] = 'X';
    const Case cases[] = {
        {"header", header, false, 1},
        {"handle left at the end", header, true, 1},
        {"18 bytes", std::vector<uint8_t>(header.begin(), header.begin() + 18), false, 1},
        {"17 bytes", std::vector<uint8_t>(header.begin(), header.begin() + 17), false, 0},
        {"empty", {}, false, 0},
        {"other magic", wrongMagic, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(".kevo");
        file.write(c.bytes);
        FltFileInfo info;
        std::memset(&info, 0x5A, sizeof info);
        FltFileInfo before = info;
        EXPECT_EQ(probe(file.name(), info, c.fromEnd), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
            continue;
        }
        EXPECT_EQ(info.formatId, FORMAT_ID);
        EXPECT_EQ(info.width, 100);
        EXPECT_EQ(info.height, 50);
        EXPECT_EQ(info.bitsPerPixel, 1);
        EXPECT_EQ(info.imageSize, 800u);
        EXPECT_STREQ(info.formatName, "KEVO Proprietary");
        EXPECT_EQ(info.formatName[17], 0x5A); // behind the NUL, untouched
        EXPECT_EQ(info.orientation, 0);
        EXPECT_EQ(info.hostValue1, 0);
        EXPECT_EQ(info.hostValue2, 1);
        EXPECT_EQ(info.xResolution, 300);
        EXPECT_EQ(info.yResolution, 300);
        EXPECT_EQ(info.flags, 0x5A5A5A5Au | 0x40u);
        expectKernelClean();
    }
}

// ---- fltSave and fltLoad end to end through real files.

TEST_F(Win32Host, SmallImagesGiveTheirKnownFilesAndRowsBack) {
    struct Case {
        int32_t width, height;
        std::vector<uint8_t> stream;
        std::vector<uint32_t> flags;
    };
    const Case cases[] = {
        {8, 0, {0x40, 0, 0}, {}},
        {1, 1, {0x78, 0, 0}, {0x1F}},
        {8, 2, {0x8A, 0, 0}, {0x17, 0x1B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        kernelReset();
        const Image image = blankImage(c.width, c.height);
        TempFile file(".kevo");
        Save save(file.name(), image);
        ASSERT_EQ(save.run(), STATUS_OK);
        EXPECT_EQ(file.bytes(), concat(corpusHeader(static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height)), c.stream));
        EXPECT_EQ(save.host.begins, 1);
        EXPECT_EQ(save.host.ends, 1);
        expectKernelClean();

        LoadHost loader(file.name(), c.width, c.height);
        loader.keepImage = true;
        ASSERT_EQ(load(loader), STATUS_OK);
        std::vector<uint32_t> flags;
        for (const auto& row : loader.rows) flags.push_back(row.flags);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(loader.image.bits, image.bits);
        EXPECT_TRUE(loader.broken.empty()) << loader.broken.front();
        EXPECT_EQ(loader.bitmap.xResolution, 300);
        EXPECT_EQ(loader.bitmap.orientation, 0);
        ASSERT_EQ(kernelPaletteCount(), 1);
        const HostPalette* palette = hostPaletteOf(loader.bitmap.palette);
        ASSERT_NE(palette, nullptr);
        const uint8_t entries[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(palette->entries, entries, sizeof entries), 0);
        EXPECT_EQ(palette->paletteParam, LoadHost::PALETTE_PARAM);
        expectKernelClean();
    }
}

TEST_F(Win32Host, SaveRefusesBeforeOpeningAndReportsCallbackResults) {
    const Image image = patternImage(64, 20);
    {
        kernelReset();
        TempFile file(".kevo");
        Save save(file.name(), image);
        save.host.request.bitsPerPixel = 8;
        EXPECT_EQ(save.run(), STATUS_BAD_BITS_PER_PIXEL);
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(save.host.begins + save.host.rowsAsked + save.host.ends, 0);
    }
    {
        kernelReset();
        TempFile file(".kevo");
        Save save(file.name(), image);
        kernelFaults()->failOpen = 1;
        EXPECT_EQ(save.run(), STATUS_FILE_CREATE);
        EXPECT_EQ(save.host.begins + save.host.rowsAsked + save.host.ends, 0);
    }
    {
        kernelReset();
        TempFile file(".kevo");
        Save save(file.name(), image);
        save.host.beginResult = 0;
        EXPECT_EQ(save.run(), 0);
        EXPECT_TRUE(file.bytes().empty());
        EXPECT_EQ(save.host.rowsAsked, 0);
        EXPECT_EQ(save.host.ends, 1);
        EXPECT_TRUE(save.endAfterClose);
    }
    {
        kernelReset();
        TempFile file(".kevo");
        Save save(file.name(), image);
        save.host.rejectRow = 5;
        save.host.rejectWith = -3;
        EXPECT_EQ(save.run(), -3);
        EXPECT_EQ(save.host.rowsAsked, 6);
        EXPECT_EQ(save.host.ends, 1);
        EXPECT_TRUE(save.endAfterClose);
    }
    expectKernelClean();
}

// ---- The native fault sweeps, over kevo.dll's entry points and the test kernel DLL's files.

TEST_F(Win32Host, SaveFailsCleanlyAtEveryAllocationAndEveryWrite) {
    TempFile file(".kevo");
    robustness::sweepSave({module().save, module().load, testKernelDll(), file.name()}, robustness::page("mx", 2));
}

TEST_F(Win32Host, LoadFailsCleanlyAtEveryAllocationAndEveryRead) {
    TempFile file(".kevo");
    robustness::sweepLoad({module().save, module().load, testKernelDll(), file.name()},
                          robustness::page("ccitt4", 3));
}

TEST_F(Win32Host, LoadRefusesBeforeOpeningAndReportsCallbackResults) {
    const Image image = patternImage(300, 40);
    TempFile file(".kevo");
    Save save(file.name(), image);
    ASSERT_EQ(save.run(), STATUS_OK);
    {
        kernelReset();
        kernelFaults()->failOpen = 1;
        LoadHost loader(file.name(), image.width, image.height);
        EXPECT_EQ(load(loader), STATUS_FILE_OPEN);
    }
    {
        kernelReset();
        LoadHost loader(nullptr, image.width, image.height);
        EXPECT_EQ(load(loader), STATUS_NO_FILE_NAME);
        EXPECT_EQ(kernelCounters()->opens, 0);
    }
    {
        kernelReset();
        LoadHost loader(file.name(), image.width, image.height);
        loader.rejectRow = 3;
        loader.rejectWith = 0;
        EXPECT_EQ(load(loader), 0);
        EXPECT_EQ(loader.rowsPut, 4);
        expectKernelClean();
    }
}

// ---- The corpus: every page saved gives the reference file, which loads back to the page.

TEST_F(Win32Host, CorpusPagesSaveToTheReferenceFilesAndLoadBack) {
    const auto pages = testing_support::corpusPages();
    if (pages.empty()) KEVO_NO_CORPUS("no corpus");
    for (const auto& page : pages) {
        SCOPED_TRACE(page.filename().string());
        const auto image = testing_support::readPbm(page);
        ASSERT_TRUE(image.has_value());
        const auto reference = page.parent_path() / "kevo" / page.filename().replace_extension(".kevo");
        TempFile file(".kevo");
        kernelReset();
        Save save(file.name(), *image);
        ASSERT_EQ(save.run(), STATUS_OK);
        expectKernelClean();
        if (std::filesystem::exists(reference)) {
            EXPECT_TRUE(file.bytes() == testing_support::readBytes(reference)) << "differs from " << reference.string();
        }

        FltFileInfo info{};
        ASSERT_EQ(probe(file.name(), info), 1);
        LoadHost loader(file.name(), info.width, info.height);
        loader.keepRuns = false;
        loader.keepImage = true;
        ASSERT_EQ(load(loader), STATUS_OK);
        EXPECT_EQ(loader.image.height, image->height);
        EXPECT_TRUE(loader.broken.empty()) << loader.broken.front();
        EXPECT_TRUE(loader.image.bits == testing_support::withoutPadding(*image));
        expectKernelClean();
    }
}

// The transcoders through their ordinals, with the kernel's real files and the stdcall
// callbacks: a page's Group 4 code and back give the file fltSave writes, and a page cut short
// gives no code.
struct G4Code {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

int32_t KEVO_CALL keepCode(uintptr_t user, const uint8_t* code, uint32_t count) {
    auto* out = reinterpret_cast<G4Code*>(user);
    out->bytes.insert(out->bytes.end(), code, code + count);
    return STATUS_OK;
}

int32_t KEVO_CALL giveCode(uintptr_t user, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    auto* in = reinterpret_cast<G4Code*>(user);
    const size_t n = std::min<size_t>({capacity, in->bytes.size() - in->at, 1000});
    if (n > 0) std::memcpy(buffer, in->bytes.data() + in->at, n);
    in->at += n;
    *count = static_cast<uint32_t>(n);
    return STATUS_OK;
}

int32_t toG4(const char* name, int32_t width, int32_t height, G4Code* code) {
    FltG4Request request{};
    request.fileName = name;
    request.width = width;
    request.height = height;
    request.readBufferSize = 4096;
    request.putCode = keepCode;
    request.userData = reinterpret_cast<uintptr_t>(code);
    return module().loadG4(&request);
}

TEST_F(Win32Host, TranscodersGiveTheSavedFileBackThroughGroup4) {
    const Image image = robustness::page("ccitt7", 4);
    TempFile saved(".kevo");
    Save save(saved.name(), image);
    ASSERT_EQ(save.run(), STATUS_OK);
    const std::vector<uint8_t> file = saved.bytes();

    G4Code code;
    ASSERT_EQ(toG4(saved.name(), image.width, image.height, &code), STATUS_OK);
    expectKernelClean();
    ASSERT_GT(code.bytes.size(), 3u);

    TempFile back(".kevo");
    FltSaveG4Request request{};
    request.fileName = back.name();
    request.width = image.width;
    request.height = image.height;
    request.xResolution = request.yResolution = 300;
    const uint8_t palette[2][3] = {{0xFF, 0xFF, 0xFF}, {0, 0, 0}};
    std::memcpy(request.palette, palette, sizeof palette);
    request.getCode = giveCode;
    request.userData = reinterpret_cast<uintptr_t>(&code);
    ASSERT_EQ(module().saveG4(&request), STATUS_OK);
    EXPECT_EQ(request.fallbackRows, 0);
    EXPECT_TRUE(back.bytes() == file);
    expectKernelClean();

    TempFile cut(".kevo");
    cut.write(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2)));
    G4Code none;
    EXPECT_EQ(toG4(cut.name(), image.width, image.height, &none), STATUS_FILE_READ);
    expectKernelClean();
}

} // namespace
