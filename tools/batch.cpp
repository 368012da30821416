// The batch runner.
#include "batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "durable_outputs.h"
#include "errors.h"
#include "output_file.h"
#include "report.h"
#include "text.h"

namespace kevo_tool {
namespace {

// Runs a list of jobs over a pool of threads and turns their results into messages, output lines,
// report entries and a closing summary. Workers draw job numbers from one atomic counter, do the
// work without a lock, then take stderrLock to add to the totals and print what is due. That mutex
// guards both the counters and the terminal, and reportError takes it too, so reportError must not
// be called while it is held. Job functions wrap their work in guardedJob, which turns a ToolError
// or lack of memory into a failed result.
std::mutex stderrLock;
bool progressShown = false; // guarded by stderrLock

// The caller holds stderrLock. progressShown is set only where the progress line was drawn on a
// terminal, so a redirected stderr gets no escape codes from here.
void clearProgress() {
    if (progressShown) std::fputs("\r\033[K", stderr);
    progressShown = false;
}

} // namespace

void reportError(const std::string& file, const std::string& message) {
    if (terminating()) return; // a job whose temporary file the signal removed
    const std::string line = forTerminal(file + ": " + message, STDERR_FILENO);
    std::lock_guard<std::mutex> hold(stderrLock);
    // The progress line has no newline, so it is erased first; the next finished job draws it
    // again.
    clearProgress();
    std::fprintf(stderr, "kevo: %s\n", line.c_str());
    std::fflush(stderr);
}

unsigned defaultJobs() {
    // The library may answer 0 when it cannot tell the number of cores; one thread is then the
    // least that still does the work.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

namespace {

// "43 files/s, 3 s left" once a rate can be told.
std::string pace(size_t finished, size_t total, double seconds, const char* unit = "files") {
    if (finished == 0 || seconds <= 0) return "";
    const double rate = static_cast<double>(finished) / seconds;
    const double left = static_cast<double>(total - finished) / rate;
    char text[64];
    std::snprintf(text, sizeof text, rate >= 10 ? ", %.0f %s/s, %.0f s left" : ", %.1f %s/s, %.0f s left", rate, unit,
                  std::ceil(left));
    return text;
}

} // namespace

void showPageProgress(size_t done, size_t total, double seconds, const std::string& what) {
    if (::isatty(STDERR_FILENO) != 1) return;
    std::lock_guard<std::mutex> hold(stderrLock);
    if (done < total) {
        std::fprintf(stderr, "\r\033[Kkevo: %zu/%zu pages %s%s", done, total, what.c_str(),
                     pace(done, total, seconds, "pages").c_str());
        progressShown = true;
    } else clearProgress();
    std::fflush(stderr);
}

int runBatch(const std::vector<Job>& jobs, const BatchSettings& settings, const JobFunction& work) {
    const auto started = std::chrono::steady_clock::now();
    const bool showProgress = settings.summary && !settings.quiet && ::isatty(STDERR_FILENO) == 1;
    // Shared warnings are counted in a batch, unless each file's is asked for.
    const bool countShared = settings.summary && !settings.verbose;
    std::atomic<size_t> next{0};
    size_t finished = 0, failed = 0, skipped = 0; // guarded by stderrLock
    uint64_t inputBytes = 0, outputBytes = 0;
    std::map<std::string, size_t> shared;          // each shared warning and its files
    std::vector<std::optional<std::string>> lines(jobs.size());
    size_t nextLine = 0;                           // the first job whose line is not printed yet
    // The report's lines, also in the order of the jobs: two runs give reports diff compares.
    std::vector<std::optional<std::string>> reportLines(settings.report != nullptr ? jobs.size() : 0);
    size_t nextReportLine = 0;

    // A job is complete once its output is durable: its lines and counts wait until then.
    auto complete = [&](size_t i, JobResult result) {
        const Job& job = jobs[i];
        const std::string& about = result.file.empty() ? job.input : result.file;
        if (!settings.quiet && result.status != JobStatus::Failed) {
            for (const auto& warning : result.warnings) reportError(displayName(job.input, false), "warning: " + warning);
            if (!countShared)
                for (const auto& warning : result.sharedWarnings)
                    reportError(displayName(job.input, false), "warning: " + warning);
        }
        if (result.status == JobStatus::Failed) reportError(about, result.error);
        std::optional<std::string> reportLine;
        if (settings.report != nullptr) reportLine = settings.report->line(job, result);
        std::lock_guard<std::mutex> hold(stderrLock);
        if (reportLine) {
            reportLines[i] = std::move(reportLine);
            for (; nextReportLine < jobs.size() && reportLines[nextReportLine]; ++nextReportLine) {
                settings.report->write(*reportLines[nextReportLine]);
                reportLines[nextReportLine].reset();
            }
        }
        ++finished;
        if (result.status == JobStatus::Ok) {
            inputBytes += result.inputBytes;
            outputBytes += result.outputBytes;
            for (const auto& warning : result.sharedWarnings) ++shared[warning];
        }
        failed += result.status == JobStatus::Failed;
        skipped += result.status == JobStatus::Skipped;
        // Lines in the order of the jobs, whatever order they finish in.
        lines[i] = std::move(result.line);
        bool printed = false;
        for (; nextLine < jobs.size() && lines[nextLine]; ++nextLine) {
            if (lines[nextLine]->empty()) continue;
            if (!printed) clearProgress();
            printed = true;
            std::fputs(lines[nextLine]->c_str(), stdout);
            lines[nextLine].reset();
        }
        if (printed) std::fflush(stdout);
        if (showProgress) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "\r\033[Kkevo: %zu/%zu files%s%s%s, %s", finished, jobs.size(),
                         pace(finished, jobs.size(), seconds).c_str(), failed ? ", failed: " : "",
                         failed ? std::to_string(failed).c_str() : "", forTerminal(job.input, STDERR_FILENO).c_str());
            std::fflush(stderr);
            progressShown = true;
        }
    };

    // Jobs whose output waits for its group's sync; each slot is written by its job's worker
    // before the output is handed over and read by the syncing thread after its group.
    std::vector<std::unique_ptr<JobResult>> parked(jobs.size());
    DurableOutputs durable([&](size_t i, const std::optional<std::string>& failure) {
        JobResult result = std::move(*parked[i]);
        parked[i].reset();
        if (failure && result.status == JobStatus::Failed) {
            result.error += "; " + *failure; // a salvaged output that did not reach the disk either
        } else if (failure) {
            result.status = JobStatus::Failed;
            result.file = displayName(jobs[i].output, true);
            result.error = *failure;
        }
        complete(i, std::move(result));
    });

    auto worker = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            const auto begun = std::chrono::steady_clock::now();
            JobResult result = work(jobs[i]);
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            if (result.staged) {
                std::shared_ptr<StagedOutput> output = std::move(result.staged);
                parked[i] = std::make_unique<JobResult>(std::move(result));
                durable.submit(i, std::move(output));
            } else {
                complete(i, std::move(result));
            }
        }
    };
    unsigned threads = settings.threads;
    if (threads > jobs.size()) threads = static_cast<unsigned>(jobs.size());
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (auto& thread : pool) thread.join();
    }
    durable.finish();

    std::lock_guard<std::mutex> hold(stderrLock);
    clearProgress();
    if (countShared && !settings.quiet)
        for (const auto& [warning, files] : shared)
            std::fprintf(stderr, "kevo: warning: %zu file%s: %s (-v names each)\n", files, files == 1 ? "" : "s",
                         warning.c_str());
    if (settings.summary && !settings.quiet) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const size_t done = jobs.size() - failed - skipped;
        std::fprintf(stderr, "kevo: %s %zu of %zu file%s", settings.verb, done, jobs.size(),
                     jobs.size() == 1 ? "" : "s");
        if (done > 0 && settings.sizes)
            std::fprintf(stderr, ", %llu -> %llu bytes (%.1f%%)", static_cast<unsigned long long>(inputBytes),
                         static_cast<unsigned long long>(outputBytes),
                         inputBytes ? 100.0 * static_cast<double>(outputBytes) / static_cast<double>(inputBytes) : 0.0);
        std::fprintf(stderr, " in %.2f s", seconds);
        if (skipped) std::fprintf(stderr, ", %zu skipped", skipped);
        if (failed) std::fprintf(stderr, ", %zu failed", failed);
        std::fputc('\n', stderr);
    }
    return static_cast<int>(failed);
}

} // namespace kevo_tool
