// The report of --report: one JSON object a line for every job, written as the jobs finish, so
// that an interrupted run still reports the files it did.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "job.h"

namespace kevo_tool {

class Report {
public:
    // Creates or truncates FILE ("-" for standard output); throws ToolError.
    explicit Report(const std::string& path);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Writes the job's line; safe from any thread.
    void add(const Job& job, const JobResult& result);
    // Closes the file; false with `error` set when any write failed.
    bool close(std::string& error);

private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;
    bool toStandardOutput_ = false;
    bool failed_ = false;
    int error_ = 0;
};

// The job's line of the report: one JSON object and a newline.
std::string reportLine(const Job& job, const JobResult& result);

// One JSON object on one line (text that is not UTF-8 gets replacement characters).
std::string jsonLine(const nlohmann::ordered_json& object);

const char* statusName(JobStatus status);

} // namespace kevo_tool
