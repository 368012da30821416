// Many files at once: each file is one self-contained job, run over a pool of threads, with a
// progress line on a terminal and a summary at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "options.h"

namespace kevo_tool {

struct Job {
    std::string input;
    std::string output;
};

struct JobResult {
    bool ok = false;
    std::string file;  // the file the error is about (the input when empty)
    std::string error; // worded for the user
    uint64_t inputBytes = 0;
    uint64_t outputBytes = 0;
};

using JobFunction = std::function<JobResult(const Job&)>;

// Prints "kevo: FILE: message" on stderr as one line, safely from any thread.
void reportError(const std::string& file, const std::string& message);

// Runs every job and returns how many failed. `verb` names the work in the summary ("encoded").
int runBatch(const std::vector<Job>& jobs, unsigned threads, const JobFunction& work, const char* verb, bool quiet);

// The number of threads for -j: all cores when not given.
unsigned defaultJobs();

// One job's work: `body` fills a result that starts out naming the input; a ToolError or
// running out of memory becomes the result's error instead.
JobResult guardedJob(const Job& job, const std::function<void(JobResult&)>& body);

} // namespace kevo_tool

namespace kevo_tool {

// The jobs of "-d FOLDER FILE...": FOLDER/NAME.EXTENSION for every input NAME.*, creating FOLDER
// when it is missing. Throws UsageError for "-" and for two inputs that would meet in one output.
std::vector<Job> jobsForFolder(const std::string& folder, const std::vector<std::string>& inputs,
                               const std::string& extension);

// The operands of a converting command (encode, decode): with -d FOLDER, the batch of every
// INPUT into FOLDER/NAME.EXTENSION on `threads` threads; otherwise exactly INPUT OUTPUT as one
// job. Returns the exit status.
int runConversions(const char* command, const ParsedOptions& options, unsigned threads, const std::string& extension,
                   const JobFunction& work, const char* verb);

} // namespace kevo_tool
