// JSON lines through nlohmann-json.
#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>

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

Report::Report(const std::string& path) : toStandardOutput_(path == "-") {
    if (toStandardOutput_) {
        file_ = stdout;
        return;
    }
    // Written in place as the jobs finish, through links as an output is; a link that appears
    // after they were followed is refused.
    const int fd = ::open(followLinks(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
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

} // namespace

std::string reportLine(const Job& job, const JobResult& result) {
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
    if (job.page > 0) line["page"] = job.page;
    if (!job.original.empty()) line["original"] = job.original;
    if (result.rowsDecoded) {
        line["rowsDecoded"] = *result.rowsDecoded;
        line["rowsExact"] = result.rowsExact;
    }
    // A name that is not UTF-8 gets replacement characters in its field; these keep its bytes.
    if (!isUtf8(job.input)) line["inputRaw"] = base64Encode(job.input);
    if (!job.output.empty() && !isUtf8(job.output)) line["outputRaw"] = base64Encode(job.output);
    return jsonLine(line);
}

void Report::add(const Job& job, const JobResult& result) {
    const std::string text = reportLine(job, result);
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
