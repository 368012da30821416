// Group syncs: a batch's outputs synced, placed and their folders synced a group at a time.
#include "durable_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>

#include "errors.h"

namespace kevo_tool {
namespace {

// Syncs a file's data and what reading it back needs (its size, where its blocks are: for a file
// just written, all that a rename of it needs besides its folder), or a folder.
int syncOpened(const std::string& path, int flags, bool dataOnly) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Waits until the file's data has been written out (no sync: the disk may still hold it in its
// cache, and nothing is committed); starts what is not yet on its way.
int awaitWritten(const std::string& path) {
#ifdef SYNC_FILE_RANGE_WRITE
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error =
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0
            ? 0
            : errno;
    ::close(fd);
    return error;
#else
    (void)path;
    return 0;
#endif
}

// Runs work(0) .. work(count - 1) on up to `threads` threads (this one among them).
void spread(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < count; ++t) helpers.emplace_back(worker);
    worker();
    for (auto& helper : helpers) helper.join();
}

} // namespace

const SyncCalls& systemSyncCalls() {
    static const SyncCalls calls{
        [](const std::string& file) { return syncOpened(file, O_RDONLY, true); },
        [](const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; },
        [](const std::string& folder) { return syncOpened(folder, O_RDONLY | O_DIRECTORY, false); },
        awaitWritten,
    };
    return calls;
}

std::vector<std::optional<std::string>> makeDurable(const std::vector<StagedOutput*>& group, const SyncCalls& calls,
                                                    unsigned threads) {
    std::vector<std::optional<std::string>> failures(group.size());
    // First every file's data written out, so that the syncs below find it there and all start
    // at once: they then wait for the same commit or two of the file system, where one sync
    // after another would each wait for its own (and each commit for all the data then being
    // written). A write error seen here is not seen again by the sync, so it fails the output.
    std::vector<int> unwritten(group.size(), 0);
    if (calls.awaitWritten)
        spread(group.size(), threads, [&](size_t i) { unwritten[i] = calls.awaitWritten(group[i]->temporary()); });
    spread(group.size(), threads, [&](size_t i) {
        StagedOutput& output = *group[i];
        const int unsynced = unwritten[i] != 0 ? unwritten[i] : calls.syncFile(output.temporary());
        if (unsynced != 0) {
            failures[i] = "cannot write the output: " + systemError(unsynced);
        } else if (const int unmoved = calls.rename(output.temporary(), output.target())) {
            failures[i] = "cannot put the output in place: " + systemError(unmoved);
        } else {
            output.placed();
        }
    });
    // Each folder that took a file, once; its failure is that of every output placed in it.
    std::map<std::string, std::vector<size_t>> folders;
    for (size_t i = 0; i < group.size(); ++i)
        if (!failures[i]) folders[folderOf(group[i]->target())].push_back(i);
    std::vector<std::pair<const std::string*, const std::vector<size_t>*>> list;
    for (const auto& [folder, outputs] : folders) list.emplace_back(&folder, &outputs);
    spread(list.size(), threads, [&](size_t f) {
        if (const int error = calls.syncFolder(*list[f].first))
            for (size_t i : *list[f].second) failures[i] = "cannot sync the output's folder: " + systemError(error);
    });
    return failures;
}

DurableOutputs::DurableOutputs(Done done, SyncCalls calls, size_t waiting, unsigned syncThreads)
    : done_(std::move(done)), calls_(std::move(calls)), limit_(waiting == 0 ? 1 : waiting),
      syncThreads_(syncThreads == 0 ? 1 : syncThreads), thread_([this] { run(); }) {}

DurableOutputs::~DurableOutputs() { finish(); }

void DurableOutputs::submit(size_t ticket, std::shared_ptr<StagedOutput> output) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return waiting_.size() < limit_; });
    waiting_.emplace_back(ticket, std::move(output));
    changed_.notify_all();
}

void DurableOutputs::finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        finishing_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void DurableOutputs::run() {
    for (;;) {
        std::vector<std::pair<size_t, std::shared_ptr<StagedOutput>>> group;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return !waiting_.empty() || finishing_; });
            if (waiting_.empty()) return;
            group.swap(waiting_);
            changed_.notify_all(); // room for the workers again
        }
        std::vector<StagedOutput*> outputs;
        for (const auto& entry : group) outputs.push_back(entry.second.get());
        const auto failures = makeDurable(outputs, calls_, syncThreads_);
        // The files are placed or removed before anyone hears of them.
        for (auto& entry : group) entry.second.reset();
        for (size_t i = 0; i < group.size(); ++i) done_(group[i].first, failures[i]);
    }
}

} // namespace kevo_tool
