// Outputs synced in groups (engine/outputs/durable_outputs.h), with calls that log what they do:
// an output is done only after its data was synced, it was renamed and its folder synced; a
// folder is synced once a group; a failed sync (or writing out) fails only its outputs and leaves
// their targets; outputs handed over while a group syncs make the next group.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "durable_outputs.h"
#include "errors.h"

namespace {

namespace fs = std::filesystem;
using kevo_tool::DurableOutputs;
using kevo_tool::StagedOutput;
using kevo_tool::SyncCalls;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Calls that do the renames for real and log every call: "start T", "written T", "file T",
// "rename T", "folder D",
// and "done T" from the tests' callbacks (T the temporary's or target's file name).
struct LoggedCalls {
    std::mutex lock;
    std::vector<std::string> log;
    std::string failFile, failFolder; // a file (by its temporary's name) or folder whose sync fails
    std::string failWritten;          // a file whose data cannot be written out

    void note(std::string entry) {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back(std::move(entry));
    }
    size_t position(const std::string& entry) {
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i] == entry) return i;
        return SIZE_MAX;
    }
    size_t lastPosition(const std::string& entry) {
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = log.size(); i-- > 0;)
            if (log[i] == entry) return i;
        return SIZE_MAX;
    }
    size_t count(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (const auto& entry : log) n += entry.rfind(prefix, 0) == 0;
        return n;
    }
    SyncCalls calls(std::function<void()> beforeSync = {}) {
        return {[this, beforeSync](const std::string& file) {
                    if (beforeSync) beforeSync();
                    note("file " + fs::path(file).filename().string());
                    return fs::path(file).filename() == failFile ? EIO : 0;
                },
                [this](const std::string& from, const std::string& to) {
                    note("rename " + fs::path(to).filename().string());
                    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                },
                [this](const std::string& folder) {
                    note("folder " + fs::path(folder).filename().string());
                    return fs::path(folder).filename() == failFolder ? EIO : 0;
                },
                [this](const std::string& file) { note("start " + fs::path(file).filename().string()); },
                [this](const std::string& file) {
                    note("written " + fs::path(file).filename().string());
                    return fs::path(file).filename() == failWritten ? ENOSPC : 0;
                }};
    }
};

class DurableOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kevo-durable-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "a");
        fs::create_directories(dir_ / "b");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A finished output NAME in FOLDER, still under its temporary name ".NAME.tmp".
    std::shared_ptr<StagedOutput> staged(const std::string& folder, const std::string& name) {
        const fs::path temporary = dir_ / folder / ("." + name + ".tmp");
        std::ofstream(temporary) << name;
        return std::make_shared<StagedOutput>(temporary.string(), (dir_ / folder / name).string(), -1);
    }

    fs::path dir_;
};

TEST_F(DurableOutputsTest, AGroupIsSyncedPlacedAndItsFoldersSyncedOnceBeforeAnyIsDone) {
    LoggedCalls logged;
    std::vector<std::shared_ptr<StagedOutput>> outputs;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back("p" + std::to_string(i));
        outputs.push_back(staged(i % 2 ? "a" : "b", names.back()));
    }
    std::vector<StagedOutput*> group;
    for (const auto& output : outputs) group.push_back(output.get());
    const auto failures = kevo_tool::makeDurable(group, logged.calls(), 3);
    for (auto& output : outputs) output.reset();

    EXPECT_EQ(logged.count("file "), 6u);
    EXPECT_EQ(logged.count("folder "), 2u); // each folder once for the group
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_FALSE(failures[i]);
        const std::string folder = i % 2 ? "a" : "b";
        EXPECT_LT(logged.position("file ." + names[i] + ".tmp"), logged.position("rename " + names[i]));
        EXPECT_LT(logged.position("rename " + names[i]), logged.position("folder " + folder));
        EXPECT_EQ(readText(dir_ / folder / names[i]), names[i]);
    }
    for (const char* folder : {"a", "b"})
        for (const auto& entry : fs::directory_iterator(dir_ / folder))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

TEST_F(DurableOutputsTest, AFailedSyncFailsOnlyItsOutputs) {
    // The data's sync fails, or already its writing out (an error the sync would not see again).
    struct Case {
        const char* what;
        std::string LoggedCalls::*fail;
        int error;
    };
    for (const Case& c :
         {Case{"sync", &LoggedCalls::failFile, EIO}, Case{"writing out", &LoggedCalls::failWritten, ENOSPC}}) {
        SCOPED_TRACE(c.what);
        LoggedCalls logged;
        logged.*c.fail = ".bad.tmp";
        std::ofstream(dir_ / "a" / "bad") << "old";
        auto bad = staged("a", "bad"), good = staged("a", "good");
        const auto failures = kevo_tool::makeDurable({bad.get(), good.get()}, logged.calls(), 2);
        ASSERT_TRUE(failures[0]);
        EXPECT_EQ(*failures[0], "cannot write the output: " + kevo_tool::systemError(c.error));
        EXPECT_FALSE(failures[1]);
        EXPECT_EQ(logged.position("rename bad"), SIZE_MAX); // never placed unsynced
        bad.reset(); // as at a group's end: the file that was not placed goes
        EXPECT_EQ(readText(dir_ / "a" / "bad"), "old");
        EXPECT_FALSE(fs::exists(dir_ / "a" / ".bad.tmp"));
        EXPECT_EQ(readText(dir_ / "a" / "good"), "good");
        good.reset();
        fs::remove(dir_ / "a" / "good");
    }

    // A folder that cannot be synced fails every output placed in it, and only those.
    LoggedCalls folders;
    folders.failFolder = "b";
    const auto inB = staged("b", "x"), alsoInB = staged("b", "y"), inA = staged("a", "z");
    const auto more = kevo_tool::makeDurable({inB.get(), inA.get(), alsoInB.get()}, folders.calls(), 2);
    EXPECT_EQ(more[0].value_or(""), "cannot sync the output's folder: " + kevo_tool::systemError(EIO));
    EXPECT_FALSE(more[1]);
    EXPECT_EQ(more[2].value_or(""), "cannot sync the output's folder: " + kevo_tool::systemError(EIO));
}

TEST_F(DurableOutputsTest, OutputsHandedOverDuringASyncMakeTheNextGroupAndAreDoneOnlyAfterIt) {
    LoggedCalls logged;
    std::mutex gate;
    std::condition_variable opened;
    bool entered = false, released = false;
    // The first sync holds its group until the test has handed over the rest.
    auto hold = [&] {
        std::unique_lock<std::mutex> wait(gate);
        if (entered) return;
        entered = true;
        opened.notify_all();
        opened.wait(wait, [&] { return released; });
    };
    std::vector<std::optional<std::string>> results(6);
    {
        DurableOutputs durable(
            [&](size_t ticket, const std::optional<std::string>& failure) {
                const std::string name = "p" + std::to_string(ticket);
                // Done only once the output and its folder are on the disk.
                EXPECT_NE(logged.position("rename " + name), SIZE_MAX) << name;
                EXPECT_LT(logged.position("rename " + name), logged.lastPosition("folder a")) << name;
                EXPECT_TRUE(fs::exists(dir_ / "a" / name)) << name;
                results[ticket] = failure.value_or("ok");
                logged.note("done " + name);
            },
            logged.calls(hold), 8, 2);
        durable.submit(0, staged("a", "p0"));
        {
            std::unique_lock<std::mutex> wait(gate);
            opened.wait(wait, [&] { return entered; });
        }
        for (size_t i = 1; i < 6; ++i) durable.submit(i, staged("a", "p" + std::to_string(i)));
        {
            std::lock_guard<std::mutex> open(gate);
            released = true;
        }
        opened.notify_all();
        durable.finish();
    }
    for (const auto& result : results) EXPECT_EQ(result.value_or("not done"), "ok");
    EXPECT_EQ(logged.count("folder "), 2u); // the first output alone, then the five together
    EXPECT_LT(logged.position("done p0"), logged.position("file .p1.tmp"));
}

TEST_F(DurableOutputsTest, QuickGroupsGatherWhatComesWithinTheGatherTimeAndTheEndDoesNotWait) {
    LoggedCalls logged;
    std::mutex lock;
    std::condition_variable changed;
    size_t done = 0;
    const auto started = std::chrono::steady_clock::now();
    {
        DurableOutputs durable(
            [&](size_t, const std::optional<std::string>& failure) {
                EXPECT_FALSE(failure);
                std::lock_guard<std::mutex> hold(lock);
                ++done;
                changed.notify_all();
            },
            logged.calls(), 8, 2, std::chrono::seconds(30));
        durable.submit(0, staged("a", "p0")); // the first group begins at once
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return done == 1; });
        }
        // Each would make a group of its own with every sync as quick as these.
        for (size_t i = 1; i < 4; ++i) {
            durable.submit(i, staged("a", "p" + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        durable.finish(); // the batch is over: the rest is synced now
    }
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(logged.count("folder "), 2u); // p0 alone, then the three together
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // Half as many outputs as may wait do not wait for the gather time either.
    LoggedCalls full;
    size_t fullDone = 0;
    {
        DurableOutputs durable([&](size_t, const std::optional<std::string>&) { ++fullDone; }, full.calls(), 4, 2,
                               std::chrono::seconds(30));
        durable.submit(0, staged("b", "q0"));
        auto waitFor = [&](size_t folders) {
            const auto from = std::chrono::steady_clock::now();
            while (full.count("folder ") < folders && std::chrono::steady_clock::now() - from < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        waitFor(1);
        for (size_t i = 1; i < 3; ++i) durable.submit(i, staged("b", "q" + std::to_string(i)));
        waitFor(2);
        EXPECT_EQ(full.count("folder "), 2u); // q1 and q2 did not wait for the 30 s
        durable.finish();
    }
    EXPECT_EQ(fullDone, 3u);
}

} // namespace
