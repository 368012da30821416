// One conversion of one input into one output (or, for verify, a check of one input): what it
// is asked to do and what came of it, the facts of its report line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "row_sink.h"

namespace kevo_tool {

enum class JobStatus { Ok, Skipped, Failed };

class StagedOutput;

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
    // decode --ocr: the words recognised on the page and their mean confidence (0 to 100).
    std::optional<size_t> ocrWords;
    std::optional<int> ocrConfidence;
    std::string line; // printed on standard output, in the order of the jobs (verify's "ok")
    // With groupSync: the output, finished but not yet synced nor in place (durable_outputs.h).
    // The job is not done, and its line not written, until its group is durable.
    std::shared_ptr<StagedOutput> staged;
    double seconds = 0;
    // What the report line says made it: the command ("encode") and the settings that change
    // its output (null where not given).
    std::string command;
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
};

using JobFunction = std::function<JobResult(const Job&)>;

// One job's work: `body` fills a result that starts out naming the input and ends as ok; a
// ToolError or running out of memory becomes the result's error instead.
JobResult guardedJob(const Job& job, const std::function<void(JobResult&)>& body);

} // namespace kevo_tool
