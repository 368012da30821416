// The batch runner.
#include "batch.h"

#include "bitmap.h"
#include "commands.h"
#include "options.h"
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace kevo_tool {
namespace {

std::mutex stderrLock;
bool progressShown = false; // guarded by stderrLock

void clearProgress() {
    if (progressShown) std::fputs("\r\033[K", stderr);
    progressShown = false;
}

} // namespace

void reportError(const std::string& file, const std::string& message) {
    std::lock_guard<std::mutex> hold(stderrLock);
    clearProgress();
    std::fprintf(stderr, "kevo: %s: %s\n", file.c_str(), message.c_str());
    std::fflush(stderr);
}

unsigned defaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

int runBatch(const std::vector<Job>& jobs, unsigned threads, const JobFunction& work, const char* verb, bool quiet) {
    const auto started = std::chrono::steady_clock::now();
    const bool showProgress = !quiet && ::isatty(STDERR_FILENO) == 1;
    std::atomic<size_t> next{0};
    size_t finished = 0, failed = 0; // guarded by stderrLock
    uint64_t inputBytes = 0, outputBytes = 0;

    auto worker = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            JobResult result = work(jobs[i]);
            if (!result.ok) reportError(result.file.empty() ? jobs[i].input : result.file, result.error);
            std::lock_guard<std::mutex> hold(stderrLock);
            ++finished;
            if (result.ok) {
                inputBytes += result.inputBytes;
                outputBytes += result.outputBytes;
            } else {
                ++failed;
            }
            if (showProgress) {
                std::fprintf(stderr, "\r\033[Kkevo: %zu/%zu files%s%s, %s", finished, jobs.size(),
                             failed ? ", failed: " : "", failed ? std::to_string(failed).c_str() : "",
                             jobs[i].input.c_str());
                std::fflush(stderr);
                progressShown = true;
            }
        }
    };
    if (threads > jobs.size()) threads = static_cast<unsigned>(jobs.size());
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (auto& thread : pool) thread.join();
    }

    std::lock_guard<std::mutex> hold(stderrLock);
    clearProgress();
    if (!quiet) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const size_t done = jobs.size() - failed;
        std::fprintf(stderr, "kevo: %s %zu of %zu file%s", verb, done, jobs.size(), jobs.size() == 1 ? "" : "s");
        if (done > 0)
            std::fprintf(stderr, ", %llu -> %llu bytes (%.1f%%)", static_cast<unsigned long long>(inputBytes),
                         static_cast<unsigned long long>(outputBytes),
                         inputBytes ? 100.0 * static_cast<double>(outputBytes) / static_cast<double>(inputBytes) : 0.0);
        std::fprintf(stderr, " in %.2f s%s\n", seconds, failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    }
    return static_cast<int>(failed);
}

JobResult guardedJob(const Job& job, const std::function<void(JobResult&)>& body) {
    JobResult result;
    result.file = displayName(job.input, false);
    try {
        body(result);
    } catch (const ToolError& error) {
        result.error = error.what();
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
    }
    return result;
}

std::vector<Job> jobsForFolder(const std::string& folder, const std::vector<std::string>& inputs,
                               const std::string& extension) {
    if (inputs.empty()) throw UsageError("no input files given");
    std::map<std::string, std::string> seen;
    std::vector<Job> jobs;
    for (const auto& input : inputs) {
        if (input == "-") throw UsageError("standard input ('-') cannot be used with -d");
        const auto slash = input.rfind('/');
        std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        if (name.empty()) throw UsageError("'" + input + "' names no file");
        std::string output = folder + (folder.ends_with('/') ? "" : "/") + name + "." + extension;
        const auto [it, fresh] = seen.emplace(output, input);
        if (!fresh) throw UsageError("'" + it->second + "' and '" + input + "' would both be written to " + output);
        jobs.push_back({input, std::move(output)});
    }
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        throw ToolError("cannot create the folder: " + systemError(errno));
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) throw ToolError("is not a folder");
    return jobs;
}

int runConversions(const char* command, const ParsedOptions& options, unsigned threads, const std::string& extension,
                   const JobFunction& work, const char* verb) {
    const auto& operands = options.operands();
    if (const auto folder = options.value("directory")) {
        std::vector<Job> batch;
        try {
            batch = jobsForFolder(*folder, operands, extension);
        } catch (const UsageError& error) {
            return usageFailure(command, error.what());
        } catch (const ToolError& error) {
            reportError(*folder, error.what());
            return kExitFailed;
        }
        return runBatch(batch, threads, work, verb, options.has("quiet")) == 0 ? kExitOk : kExitFailed;
    }
    if (operands.size() != 2)
        return usageFailure(command, operands.size() < 2 ? "an INPUT and an OUTPUT are needed"
                                                         : "too many operands (use -d FOLDER for many files)");
    const JobResult result = work({operands[0], operands[1]});
    if (!result.ok) reportError(result.file, result.error);
    return result.ok ? kExitOk : kExitFailed;
}

} // namespace kevo_tool
