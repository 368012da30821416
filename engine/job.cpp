// A job's failures as words for the user.
#include "job.h"

#include <exception>
#include <new>
#include <string>

#include "errors.h"
#include "output_file.h"

namespace kevo_tool {

JobResult guardedJob(const Job& job, const std::function<void(JobResult&)>& body) {
    JobResult result;
    result.file = displayName(job.input, false);
    try {
        body(result);
        result.status = JobStatus::Ok;
    } catch (const ToolError& error) {
        result.status = JobStatus::Failed;
        result.error = error.what();
    } catch (const std::bad_alloc&) {
        result.status = JobStatus::Failed;
        result.error = "out of memory";
    } catch (const std::exception& error) {
        // A fault of ours that a file brought out: that file fails, and the batch goes on.
        result.status = JobStatus::Failed;
        result.error = std::string("cannot be processed (") + error.what() + ")";
    }
    return result;
}

} // namespace kevo_tool
