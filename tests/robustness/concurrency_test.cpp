// Many threads saving and loading their own files at once, through the POSIX kernel and real
// files: every file and every row must be exactly what the same work gives on one thread. Built
// under ThreadSanitizer as well, where any data shared between calls shows up as a race.
#include <kevo/filter.h>
#include <kevo/kernel_extras.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "robustness/robustness_host.h"
#include "support/filter_hosts.h"

namespace {

namespace fs = std::filesystem;
using robustness::Image;

struct Outcome {
    int32_t saveStatus = 0;
    int32_t loadStatus = 0;
    std::vector<uint8_t> file;
    std::vector<std::vector<int16_t>> rows;
    std::vector<std::string> broken;
};

struct Job {
    Image image;
    uint32_t readBufferSize;
};

// Saves the job's image to `path` and loads it back, as a host would, on the calling thread.
Outcome run(const Job& job, const fs::path& path) {
    Outcome outcome;
    const std::string name = path.string();
    testing_support::SaveHost saver(name.c_str(), job.image);
    outcome.saveStatus = saver.save();
    outcome.file = testing_support::readBytes(path);
    testing_support::LoadHost loader(name.c_str(), job.image.width, job.image.height, job.readBufferSize);
    outcome.loadStatus = loader.load();
    hostReleasePalette(loader.bitmap.palette);
    for (auto& row : loader.rows) outcome.rows.push_back(std::move(row.runs));
    outcome.broken = std::move(loader.broken);
    return outcome;
}

class Concurrency : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kevo-concurrency-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Concurrency, ThreadsSavingAndLoadingAtOnceMatchOneThread) {
    // Pages of different sizes and kinds, each thread its own; generated pages without the corpus.
    const char* names[] = {"dreyfus1", "xvlogo", "mx", "fish24-fs", "ccitt1", "ccitt2", "ccitt5", "ccitt8"};
    std::vector<Job> jobs;
    uint32_t seed = 1;
    for (const char* name : names) {
        const uint32_t buffer = (seed % 2 == 0) ? 4096u : 100u + seed;
        jobs.push_back({robustness::page(name, seed++), buffer});
    }
    // Twice the jobs: two threads work on each page at the same time, on different files.
    const size_t threads = jobs.size() * 2;

    std::vector<Outcome> alone(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) alone[i] = run(jobs[i], dir / ("alone-" + std::to_string(i) + ".kevo"));

    std::vector<Outcome> together(threads);
    std::latch start(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            together[t] = run(jobs[t % jobs.size()], dir / ("thread-" + std::to_string(t) + ".kevo"));
        });
    for (std::thread& worker : workers) worker.join();

    for (size_t t = 0; t < threads; ++t) {
        const Outcome& expected = alone[t % jobs.size()];
        const Outcome& got = together[t];
        const std::string what = "thread " + std::to_string(t) + ", " + names[t % jobs.size()];
        ASSERT_EQ(expected.saveStatus, STATUS_OK) << what;
        ASSERT_EQ(expected.loadStatus, STATUS_OK) << what;
        EXPECT_TRUE(expected.broken.empty()) << what;
        EXPECT_EQ(expected.rows.size(), static_cast<size_t>(jobs[t % jobs.size()].image.height)) << what;
        EXPECT_EQ(got.saveStatus, STATUS_OK) << what;
        EXPECT_EQ(got.loadStatus, STATUS_OK) << what;
        EXPECT_TRUE(got.file == expected.file) << what << ": files differ";
        EXPECT_TRUE(got.rows == expected.rows) << what << ": rows differ";
        EXPECT_TRUE(got.broken.empty()) << what;
    }
}

} // namespace
