// Many files at once: each file is one self-contained job, run over a pool of threads, with a
// progress line on a terminal, a line per job in the report, and a summary at the end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "job.h"

namespace kevo_tool {

class Report;

struct BatchSettings {
    const char* verb = "done"; // names the work in the summary ("encoded")
    unsigned threads = 1;
    bool quiet = false;        // no warnings, no progress line, no summary
    bool summary = false;      // a progress line on a terminal and the summary at the end
    bool verbose = false;      // every file's shared warnings, not their count
    bool sizes = true;         // the summary gives the bytes in and out
    Report* report = nullptr;
};

// Prints "kevo: FILE: message" on stderr as one line, safely from any thread.
void reportError(const std::string& file, const std::string& message);

// The progress line of a document's pages on a terminal ("12/40 pages recognised, 3.1 pages/s,
// 9 s left"), taken away when the last is done; nothing elsewhere.
void showPageProgress(size_t done, size_t total, double seconds, const std::string& what);

// Runs every job and returns how many failed.
int runBatch(const std::vector<Job>& jobs, const BatchSettings& settings, const JobFunction& work);

// The number of threads for -j: all cores when not given.
unsigned defaultJobs();

} // namespace kevo_tool
