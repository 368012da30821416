// Outputs made durable in groups. A batch's outputs are finished into their temporary files
// (OutputFile with Durability::Deferred) and handed over; one thread has the disk start writing
// each as it comes, another takes every output handed over while it synced the last group as
// the next group: the files' data written out, then synced from many threads at once, each file
// renamed into place once its data is on the disk, then each folder of the group synced once.
// Only then is an output done: a report line that calls it written can rely on it after a
// crash. The workers never submit a write to the disk themselves (where the disk is busy, the
// kernel holds back whoever submits), and wait for the syncing only when many outputs already
// wait for their group.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "output_file.h"

namespace kevo_tool {

// The calls that make a staged output durable, each giving 0 or an errno value; the tests give
// their own to watch the order and to fail one. syncFile is what makes a file's data durable;
// the two others, which may be left empty, make it cheaper: startWriting (a hint, which
// cannot fail) has the disk start on a file's data as soon as it is handed over, and
// awaitWritten waits for it to be written out, so that a group's syncs find it there and start
// at once. A failure of awaitWritten fails the output as one of syncFile does.
struct SyncCalls {
    std::function<int(const std::string& file)> syncFile;
    std::function<int(const std::string& from, const std::string& to)> rename;
    std::function<int(const std::string& folder)> syncFolder;
    std::function<void(const std::string& file)> startWriting;
    std::function<int(const std::string& file)> awaitWritten;
};
const SyncCalls& systemSyncCalls();

// Makes a group durable, as above: the waits and the syncs on up to `threads` threads (many, so
// that the syncs overlap, or share a commit where the file system has a journal), the renames
// one after another on this thread (each takes its folder's lock, which the workers creating
// their temporary files there wait for). For each output: nothing, or the words of its failure.
// An output whose data cannot be written out or synced, or which cannot be renamed, is removed
// and its target left as it was; one whose folder cannot be synced is in place, but fails all
// the same.
std::vector<std::optional<std::string>> makeDurable(const std::vector<StagedOutput*>& group, const SyncCalls& calls,
                                                    unsigned threads);

class DurableOutputs {
public:
    // Called on the syncing thread for each output of a group, in the order they were handed
    // over, once the whole group is durable (or failed): the ticket it was handed over with
    // and its failure's words, if any.
    using Done = std::function<void(size_t ticket, const std::optional<std::string>& failure)>;

    // At most `waiting` outputs wait for the next group (each holds a temporary file); a
    // worker that would add one more waits. A group begins no sooner than `gather` after the
    // last one began, unless half that many wait or the batch is finishing: where the syncs
    // are quick, groups of a few outputs each would sync the folder (which the workers creating
    // their temporary files in it wait for) far more often than anyone needs.
    explicit DurableOutputs(Done done, SyncCalls calls = systemSyncCalls(), size_t waiting = 256,
                            unsigned syncThreads = 64,
                            std::chrono::milliseconds gather = std::chrono::milliseconds(50));
    ~DurableOutputs(); // finish()
    DurableOutputs(const DurableOutputs&) = delete;
    DurableOutputs& operator=(const DurableOutputs&) = delete;

    void submit(size_t ticket, std::shared_ptr<StagedOutput> output);
    // Returns once every output handed over is done; the threads end.
    void finish();

private:
    void run();
    void startWriting();

    Done done_;
    SyncCalls calls_;
    size_t limit_;
    unsigned syncThreads_;
    std::chrono::milliseconds gather_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<size_t, std::shared_ptr<StagedOutput>>> waiting_; // guarded by lock_
    std::vector<std::string> unstarted_; // temporary files handed over, not yet started; guarded by lock_
    bool finishing_ = false;             // guarded by lock_
    std::thread thread_, starter_;
};

} // namespace kevo_tool
