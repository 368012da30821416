// The report of --report: one JSON object a line for every job, written as the jobs finish, so
// that an interrupted run still reports the files it did.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "batch.h"

namespace kevo_tool {

// What every line of a run's report says about the run: the command and the settings that
// change its outputs (as JSON: null for one not given).
struct ReportContext {
    std::string command; // "encode"
    nlohmann::ordered_json settings;
};

class Report {
public:
    // Creates or truncates FILE ("-" for standard output); throws ToolError. The lines record
    // the current folder as the root of their relative names.
    Report(const std::string& path, ReportContext context);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // The job's line (with the tool, its version and the time, UTC); safe from any thread.
    std::string line(const Job& job, const JobResult& result) const;
    // Writes a line; safe from any thread (the batch calls it in the order of the jobs).
    void write(const std::string& text);
    // Closes the file; false with `error` set when any write failed.
    bool close(std::string& error);

private:
    std::mutex lock_;
    ReportContext context_;
    std::string root_;
    std::FILE* file_ = nullptr;
    bool toStandardOutput_ = false;
    bool failed_ = false;
    int error_ = 0;
};

// One JSON object on one line (text that is not UTF-8 gets replacement characters).
std::string jsonLine(const nlohmann::ordered_json& object);

const char* statusName(JobStatus status);

} // namespace kevo_tool
