// The report of --report: one JSON object a line for every job, written as the jobs finish, so
// that an interrupted run still reports the files it did.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "job.h"

namespace kevo_tool {

// Who made a report's lines, and the folder their relative names start from.
struct ReportOrigin {
    std::string tool = "kevo"; // the front end: "kevo", "kevo.convert"
    std::string root;          // the current folder, absolute
};
// The origin of lines made now, by `tool`, in the current folder.
ReportOrigin reportOrigin(const std::string& tool);

// The job's line of the report: one JSON object and a newline. Beside the job's facts it says
// what made it and when: the tool and its version, the command and the settings that change its
// output (result.command, result.settings), the time (UTC, ISO 8601), and the root of its names.
std::string reportLine(const Job& job, const JobResult& result, const ReportOrigin& origin);

class Report {
public:
    // Creates or truncates FILE ("-" for standard output); throws ToolError.
    Report(const std::string& path, ReportOrigin origin);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // The job's line (reportLine); safe from any thread.
    std::string line(const Job& job, const JobResult& result) const { return reportLine(job, result, origin_); }
    // Writes a line; safe from any thread (the batch calls it in the order of the jobs).
    void write(const std::string& text);
    // Closes the file; false with `error` set when any write failed.
    bool close(std::string& error);

private:
    std::mutex lock_;
    ReportOrigin origin_;
    std::FILE* file_ = nullptr;
    bool toStandardOutput_ = false;
    bool failed_ = false;
    int error_ = 0;
};


// One JSON object on one line (text that is not UTF-8 gets replacement characters).
std::string jsonLine(const nlohmann::ordered_json& object);

const char* statusName(JobStatus status);

} // namespace kevo_tool
