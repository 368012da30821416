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
// just written, all of it that a rename needs besides the folder's entry), or a folder.
int syncOpened(const std::string& path, int flags, bool dataOnly) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Writes out the whole file: starts what is not yet on its way and, if `wait`, returns once all
// of it is written out (not synced: the disk may hold it in its cache, and the file's size and
// blocks may not be on the disk yet); 0 or an errno value.
int writeOut(const std::string& path, bool wait) {
#ifdef SYNC_FILE_RANGE_WRITE
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const unsigned flags =
        wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER : SYNC_FILE_RANGE_WRITE;
    const int error = ::sync_file_range(fd, 0, 0, flags) == 0 ? 0 : errno;
    ::close(fd);
    return error;
#else
    (void)path;
    (void)wait;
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
        [](const std::string& file) { writeOut(file, false); },
        [](const std::string& file) { return writeOut(file, true); },
    };
    return calls;
}

std::vector<std::optional<std::string>> makeDurable(const std::vector<StagedOutput*>& group, const SyncCalls& calls,
                                                    unsigned threads) {
    std::vector<std::optional<std::string>> failures(group.size());
    // Every file's data written out first, so that the syncs below find it there and overlap
    // (or share a commit). A write error seen here is not seen again by the sync: it fails the
    // output. The renames, one after another: each holds the folder's lock, and a worker
    // creating its next temporary file there would wait behind all of them at once.
    std::vector<int> errors(group.size(), 0);
    if (calls.awaitWritten)
        spread(group.size(), threads, [&](size_t i) { errors[i] = calls.awaitWritten(group[i]->temporary()); });
    spread(group.size(), threads, [&](size_t i) {
        if (errors[i] == 0) errors[i] = calls.syncFile(group[i]->temporary());
    });
    for (size_t i = 0; i < group.size(); ++i) {
        StagedOutput& output = *group[i];
        if (errors[i] != 0) {
            failures[i] = "cannot write the output: " + systemError(errors[i]);
        } else if (const int unmoved = calls.rename(output.temporary(), output.target())) {
            failures[i] = "cannot put the output in place: " + systemError(unmoved);
        } else {
            output.placed();
        }
    }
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

DurableOutputs::DurableOutputs(Done done, SyncCalls calls, size_t waiting, unsigned syncThreads,
                               std::chrono::milliseconds gather)
    : done_(std::move(done)), calls_(std::move(calls)), limit_(waiting == 0 ? 1 : waiting),
      syncThreads_(syncThreads == 0 ? 1 : syncThreads), gather_(gather), thread_([this] { run(); }) {
    if (calls_.startWriting) starter_ = std::thread([this] { startWriting(); });
}

DurableOutputs::~DurableOutputs() { finish(); }

void DurableOutputs::submit(size_t ticket, std::shared_ptr<StagedOutput> output) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return waiting_.size() < limit_; });
    if (calls_.startWriting) unstarted_.push_back(output->temporary());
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
    if (starter_.joinable()) starter_.join();
}

void DurableOutputs::startWriting() {
    for (;;) {
        std::vector<std::string> files;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return !unstarted_.empty() || finishing_; });
            // Once the batch is finishing, the last group writes the rest itself.
            if (finishing_) return;
            files.swap(unstarted_);
        }
        // A file that its group already placed (or removed) is no longer there: nothing to do.
        for (const auto& file : files) calls_.startWriting(file);
    }
}

void DurableOutputs::run() {
    std::optional<std::chrono::steady_clock::time_point> lastBegan;
    for (;;) {
        std::vector<std::pair<size_t, std::shared_ptr<StagedOutput>>> group;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return !waiting_.empty() || finishing_; });
            if (waiting_.empty()) return;
            if (lastBegan)
                changed_.wait_until(hold, *lastBegan + gather_,
                                    [&] { return finishing_ || waiting_.size() >= (limit_ + 1) / 2; });
            lastBegan = std::chrono::steady_clock::now();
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
