// The POSIX kernel on its own: what the open flags and permissions make of a file, reads and
// writes that a signal interrupts (they go on where they stopped), and writes that the system
// completes only in part or not at all (the kernel reports the bytes written, never more and
// never an endless retry). Everything happens in the test's own temporary folder: named pipes
// and a device node made there, never the machine's own devices.
#include <kevo/host_kernel.h>
#include <kevo/status.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t SAVE_FLAGS = HOST_OPEN_BINARY | HOST_OPEN_TRUNCATE | HOST_OPEN_CREATE | HOST_OPEN_READ_WRITE;
constexpr int32_t LOAD_FLAGS = HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY;

std::atomic<int> signalsTaken{0};
extern "C" void takeSignal(int) { signalsTaken.fetch_add(1); }

class PosixKernel : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kevo-posix-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        previousMask_ = ::umask(0); // the modes below as the kernel asks for them
    }
    void TearDown() override {
        ::umask(previousMask_);
        fs::remove_all(dir_);
    }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    // SIGUSR1 interrupts a blocked system call (no SA_RESTART): it fails with EINTR unless it
    // has already moved some bytes.
    static void interruptWithSignals() {
        struct sigaction action{};
        action.sa_handler = takeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
        signalsTaken = 0;
    }

    // Signals `thread` every millisecond until `done`, which that thread sets as it ends (so
    // that no signal goes to a thread that is gone); join this one first.
    static std::thread pester(pthread_t thread, const std::atomic<bool>& done) {
        return std::thread([thread, &done] {
            while (!done) {
                pthread_kill(thread, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    fs::path dir_;
    mode_t previousMask_ = 0;
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST_F(PosixKernel, OpenFlagsAndPermissionsMakeTheFile) {
    struct Case {
        const char* what;
        int32_t flags;
        int32_t permission;
        bool exists;           // the file is there before the open, holding 5 bytes
        bool opens;
        mode_t mode;           // of a file the open created
        uintmax_t sizeAfter;   // the file's size after the open
        bool writable;
    };
    const Case cases[] = {
        {"save's flags on a new file", SAVE_FLAGS, HOST_PERMISSION_WRITE, false, true, 0666, 0, true},
        {"save's flags truncate a file", SAVE_FLAGS, HOST_PERMISSION_WRITE, true, true, 0, 0, true},
        {"created with read permission only", SAVE_FLAGS, HOST_PERMISSION_READ, false, true, 0444, 0, true},
        {"created with both permissions", SAVE_FLAGS, HOST_PERMISSION_READ | HOST_PERMISSION_WRITE, false, true, 0666,
         0, true},
        {"created with neither permission", SAVE_FLAGS, 0, false, true, 0, 0, true},
        {"create without truncate keeps the bytes", HOST_OPEN_CREATE | HOST_OPEN_READ_WRITE, HOST_PERMISSION_WRITE,
         true, true, 0, 5, true},
        {"load's flags on a file", LOAD_FLAGS, HOST_PERMISSION_READ, true, true, 0, 5, false},
        {"load's flags on no file", LOAD_FLAGS, HOST_PERMISSION_READ, false, false, 0, 0, false},
        {"read-write without create on no file", HOST_OPEN_READ_WRITE, HOST_PERMISSION_WRITE, false, false, 0, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = path("file.kevo");
        fs::remove(name);
        if (c.exists) testing_support::writeBytes(name, {1, 2, 3, 4, 5});
        const int32_t handle = hostOpen(name.c_str(), c.flags, c.permission);
        if (!c.opens) {
            EXPECT_LT(handle, 0);
            EXPECT_FALSE(fs::exists(name));
            continue;
        }
        ASSERT_GE(handle, 0);
        EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0) << "a program the host starts must not inherit it";
        EXPECT_EQ(fs::file_size(name), c.sizeAfter);
        const uint8_t byte = 0x42;
        EXPECT_EQ(hostWrite(handle, &byte, 1), c.writable ? 1 : 0);
        EXPECT_EQ(hostClose(handle), 0);
        if (!c.exists) {
            struct stat info{};
            ASSERT_EQ(::stat(name.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.mode);
        }
    }
    EXPECT_LT(hostOpen(nullptr, LOAD_FLAGS, HOST_PERMISSION_READ), 0);
}

TEST_F(PosixKernel, ReadsSeeksAndRefusesBadArguments) {
    const std::string name = path("data");
    testing_support::writeBytes(name, pattern(100));
    const int32_t handle = hostOpen(name.c_str(), LOAD_FLAGS, HOST_PERMISSION_READ);
    ASSERT_GE(handle, 0);
    uint8_t buffer[128];
    EXPECT_EQ(hostSeek(handle, 0, 2), 100);
    EXPECT_EQ(hostRead(handle, buffer, 10), 0); // at the end
    EXPECT_EQ(hostSeek(handle, 90, 0), 90);
    EXPECT_EQ(hostRead(handle, buffer, 128), 10); // a short count at the end
    EXPECT_EQ(hostSeek(handle, -50, 1), 50);
    EXPECT_EQ(hostRead(handle, buffer, 4), 4);
    EXPECT_EQ(buffer[0], pattern(100)[50]);
    EXPECT_EQ(hostRead(handle, buffer, -1), -1);
    EXPECT_EQ(hostWrite(handle, buffer, -1), -1);
    EXPECT_EQ(hostSeek(handle, -1, 0), -1);
    EXPECT_EQ(hostClose(handle), 0);
    EXPECT_EQ(hostClose(handle), -1);
    EXPECT_EQ(hostRead(handle, buffer, 4), -1);
}

// The reader blocks on an empty pipe while signals arrive; the writer sends the bytes in
// pieces. Open, reads and the data must come through whole.
TEST_F(PosixKernel, OpenAndReadGoOnAfterASignal) {
    interruptWithSignals();
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<uint8_t> sent = pattern(20000);
    std::vector<uint8_t> received(sent.size() + 1, 0);
    std::atomic<bool> done{false};
    int32_t got = -2;
    std::thread reader([&] {
        // Opening a pipe blocks until its writer opens it: the first place a signal lands.
        const int32_t handle = hostOpen(fifo.c_str(), LOAD_FLAGS, HOST_PERMISSION_READ);
        if (handle >= 0) {
            got = hostRead(handle, received.data(), static_cast<int32_t>(received.size()));
            hostClose(handle);
        }
        done = true;
    });
    std::thread signals = pester(reader.native_handle(), done);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Without blocking: a reader whose open gave up must not leave this thread waiting.
    int writer = -1;
    while (writer < 0 && !done) {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (writer >= 0) ::fcntl(writer, F_SETFL, 0);
    for (size_t at = 0; writer >= 0 && at < sent.size(); at += 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(::write(writer, sent.data() + at, 1000), 1000);
    }
    if (writer >= 0) ::close(writer);
    signals.join();
    reader.join();
    EXPECT_GT(signalsTaken.load(), 10);
    ASSERT_EQ(got, static_cast<int32_t>(sent.size())); // the end of the pipe ends the read
    received.resize(sent.size());
    EXPECT_TRUE(received == sent);
}

// A write larger than the pipe holds blocks while the reader is slow; signals cut it into
// partial writes, which the kernel continues.
TEST_F(PosixKernel, WriteGoesOnAfterASignal) {
    interruptWithSignals();
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<uint8_t> sent = pattern(1 << 20);
    std::atomic<bool> done{false};
    std::atomic<bool> opened{false};
    int32_t put = -2;
    std::thread writer([&] {
        const int32_t handle = hostOpen(fifo.c_str(), HOST_OPEN_BINARY | HOST_OPEN_READ_WRITE, HOST_PERMISSION_WRITE);
        opened = handle >= 0;
        if (handle >= 0) {
            put = hostWrite(handle, sent.data(), static_cast<int32_t>(sent.size()));
            hostClose(handle);
        }
        done = true;
    });
    std::thread signals = pester(writer.native_handle(), done);
    // The writer holds the pipe open for reading too, so the end of its data is its close.
    while (!opened && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int reader = opened ? ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    EXPECT_GE(reader, 0);
    std::vector<uint8_t> received;
    uint8_t chunk[8192];
    for (ssize_t n = 1; reader >= 0 && n > 0;) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        n = ::read(reader, chunk, sizeof chunk);
        if (n > 0) received.insert(received.end(), chunk, chunk + n);
    }
    if (reader >= 0) ::close(reader);
    signals.join();
    writer.join();
    EXPECT_GT(signalsTaken.load(), 10);
    EXPECT_EQ(put, static_cast<int32_t>(sent.size()));
    EXPECT_TRUE(received == sent);
}

// The file size limit lets a write through in part: the kernel reports the bytes it wrote
// (less than asked, which the module takes as a failed write) and stops.
TEST_F(PosixKernel, WritePastTheFileSizeLimitReportsWhatWasWritten) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{4096, limit.rlim_max};
    if (limit.rlim_max < 4096 || setrlimit(RLIMIT_FSIZE, &small) != 0) GTEST_SKIP() << "cannot set a file size limit";

    const std::string name = path("limited.kevo");
    const std::vector<uint8_t> bytes = pattern(10000);
    const int32_t handle = hostOpen(name.c_str(), SAVE_FLAGS, HOST_PERMISSION_WRITE);
    const int32_t first = handle >= 0 ? hostWrite(handle, bytes.data(), 10000) : -2;
    const int32_t second = handle >= 0 ? hostWrite(handle, bytes.data(), 100) : -2;
    if (handle >= 0) hostClose(handle);
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_GE(handle, 0);
    EXPECT_EQ(first, 4096);
    EXPECT_EQ(second, 0);
    const std::vector<uint8_t> written = testing_support::readBytes(name);
    EXPECT_TRUE(written == std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4096));
}

// A device that takes no bytes (the "full" device, made in the test's folder): every write
// reports 0 bytes at once.
TEST_F(PosixKernel, WriteToAFullDeviceReportsNothingWritten) {
    const std::string node = path("full");
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    const int32_t handle = hostOpen(node.c_str(), HOST_OPEN_BINARY | HOST_OPEN_READ_WRITE, HOST_PERMISSION_WRITE);
    if (handle < 0) GTEST_SKIP() << "device nodes do not open in this folder (nodev)";
    const std::vector<uint8_t> bytes = pattern(5000);
    EXPECT_EQ(hostWrite(handle, bytes.data(), 5000), 0);
    EXPECT_EQ(hostClose(handle), 0);
}

} // namespace
