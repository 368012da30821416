// Many files at once: each file is one self-contained job, run over a pool of threads, with a
// progress line on a terminal, a line per job in the report, and a summary at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "row_sink.h"
#include "text.h"

namespace kevo_tool {

class Report;

enum class JobStatus { Ok, Skipped, Failed };

struct Job {
    std::string input;
    std::string output;   // empty when the command writes no file (verify)
    std::string original; // verify --against: the image to compare with
    int page = 0;         // encode --all-pages, verify: the page of the input or original (0: the one --page names)
    std::string sha256;   // verify --manifest: the digest the report holds for the input
    std::string outputRoot; // -d FOLDER: the folders down to the output are made as it is written
    std::string problem;    // why the job fails before it starts (verify: no original found)
};

struct JobResult {
    JobStatus status = JobStatus::Failed;
    std::string file;  // the file the error is about (the input when empty)
    std::string error; // worded for the user
    std::vector<std::string> warnings;
    // Warnings about what many files of a batch share (no resolution): one line with the count
    // at the end of a batch, each file's with -v; the report has them among the warnings.
    std::vector<std::string> sharedWarnings;
    std::optional<ImageShape> shape; // of the image, once known
    uint64_t inputBytes = 0;
    uint64_t outputBytes = 0;
    std::optional<std::string> inputSha256, outputSha256;
    // Of a file that could not be decoded whole: the rows decoded, and whether they are exact
    // (a truncated file) or may be wrong before the damage was found.
    std::optional<int32_t> rowsDecoded;
    bool rowsExact = false;
    std::string line; // printed on standard output, in the order of the jobs (verify's "ok")
    double seconds = 0;
};

using JobFunction = std::function<JobResult(const Job&)>;

struct BatchSettings {
    const char* verb = "done"; // names the work in the summary ("encoded")
    unsigned threads = 1;
    bool quiet = false;        // no warnings, no progress line, no summary
    bool summary = false;      // a progress line on a terminal and the summary at the end
    bool verbose = false;      // every file's shared warnings, not their count
    bool sizes = true;         // the summary gives the bytes in and out
    bool skipExisting = false; // a job whose output exists is skipped
    // Fills a skipped job's result with what its existing output holds.
    std::function<void(const Job&, JobResult&)> describeSkipped;
    Report* report = nullptr;
};

// Prints "kevo: FILE: message" on stderr as one line, safely from any thread.
void reportError(const std::string& file, const std::string& message);

// Runs every job and returns how many failed.
int runBatch(const std::vector<Job>& jobs, const BatchSettings& settings, const JobFunction& work);

// The number of threads for -j: all cores when not given.
unsigned defaultJobs();

// One job's work: `body` fills a result that starts out naming the input and ends as ok; a
// ToolError or running out of memory becomes the result's error instead.
JobResult guardedJob(const Job& job, const std::function<void(JobResult&)>& body);

} // namespace kevo_tool
