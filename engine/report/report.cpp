// JSON lines through nlohmann-json.
#include "report.h"

#ifndef KEVO_VERSION
#define KEVO_VERSION "unknown"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "output_file.h"
#include "text.h"

namespace kevo_tool {

const char* statusName(JobStatus status) {
    switch (status) {
    case JobStatus::Ok: return "ok";
    case JobStatus::Skipped: return "skipped";
    case JobStatus::Failed: break;
    }
    return "failed";
}

std::string jsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

ReportOrigin reportOrigin(const std::string& tool) {
    std::error_code unknown;
    return {tool, std::filesystem::current_path(unknown).string()};
}

Report::Report(const std::string& path, ReportOrigin origin)
    : origin_(std::move(origin)), toStandardOutput_(path == "-") {
    if (toStandardOutput_) {
        file_ = stdout;
        return;
    }
    // Written in place as the jobs finish, through links as an output is; a link that appears
    // after they were followed is refused. Emptied only once what was opened has passed the
    // output rules: in a shared folder it may be another name of someone's file.
    const kevo_host::OutputTarget target = checkedTarget(path);
    const int fd = ::open(target.path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw ToolError("cannot create the report: " + systemError(errno));
    struct stat opened{};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        throw ToolError("cannot create the report: " + systemError(error));
    }
    const kevo_host::TargetCheck check = kevo_host::checkOpenedTarget(target, opened);
    if (check != kevo_host::TargetCheck::Ok) {
        ::close(fd);
        throw ToolError(kevo_host::describeTargetCheck(check));
    }
    if (S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        throw ToolError("cannot create the report: " + systemError(error));
    }
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        throw ToolError("cannot create the report: " + systemError(error));
    }
}

Report::~Report() {
    if (file_ != nullptr && !toStandardOutput_) std::fclose(file_);
}

namespace {

nlohmann::ordered_json orNull(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

nlohmann::ordered_json resolution(int32_t dpi) { return dpi > 0 ? nlohmann::ordered_json(dpi) : nlohmann::ordered_json(); }

// Now, as UTC in ISO 8601 to the second: "2027-01-04T09:40:12Z".
std::string utcTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

std::string reportLine(const Job& job, const JobResult& result, const ReportOrigin& origin) {
    std::vector<std::string> warnings = result.warnings;
    warnings.insert(warnings.end(), result.sharedWarnings.begin(), result.sharedWarnings.end());
    nlohmann::ordered_json line = {
        {"input", job.input},
        {"output", job.output.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(job.output)},
        {"status", statusName(result.status)},
        {"message", result.error},
        {"width", nullptr},
        {"height", nullptr},
        {"xResolution", nullptr},
        {"yResolution", nullptr},
        {"inputBytes", result.inputBytes},
        {"outputBytes", result.outputBytes},
        {"seconds", result.seconds},
        {"warnings", warnings},
        {"inputSha256", orNull(result.inputSha256)},
        {"outputSha256", orNull(result.outputSha256)},
    };
    if (result.shape) {
        line["width"] = result.shape->width;
        line["height"] = result.shape->height;
        line["xResolution"] = resolution(result.shape->xResolution);
        line["yResolution"] = resolution(result.shape->yResolution);
    }
    if (result.ocrWords) {
        line["ocrWords"] = *result.ocrWords;
        line["ocrConfidence"] = result.ocrConfidence.value_or(0);
    }
    if (job.page > 0) line["page"] = job.page;
    if (!job.original.empty()) line["original"] = job.original;
    if (result.rowsDecoded) {
        line["rowsDecoded"] = *result.rowsDecoded;
        line["rowsExact"] = result.rowsExact;
    }
    // A name that is not UTF-8 gets replacement characters in its field; these keep its bytes.
    if (!isUtf8(job.input)) line["inputRaw"] = base64Encode(job.input);
    if (!job.output.empty() && !isUtf8(job.output)) line["outputRaw"] = base64Encode(job.output);
    // What made the line, when, how, and where its relative names start.
    line["tool"] = origin.tool;
    line["version"] = KEVO_VERSION;
    line["command"] = result.command;
    line["time"] = utcTime();
    line["settings"] = result.settings.is_null() ? nlohmann::ordered_json::object() : result.settings;
    line["root"] = origin.root;
    if (!isUtf8(origin.root)) line["rootRaw"] = base64Encode(origin.root);
    return jsonLine(line);
}

void Report::write(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0) {
        if (!failed_) error_ = errno;
        failed_ = true;
    }
}

bool Report::close(std::string& error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!toStandardOutput_ && file_ != nullptr) {
        if (std::fclose(file_) != 0 && !failed_) {
            failed_ = true;
            error_ = errno;
        }
        file_ = nullptr;
    }
    if (failed_) error = "cannot write the report: " + systemError(error_);
    return !failed_;
}

} // namespace kevo_tool
