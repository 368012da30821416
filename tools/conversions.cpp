// The shared options, the jobs of a folder and the run.
#include "conversions.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "bitmap.h"
#include "commands.h"
#include "report.h"

namespace fs = std::filesystem;

namespace kevo_tool {

std::vector<OptionSpec> commonOptions() {
    return {{"recursive", 'r', false}, {"files-from", 0, true}, {"null", '0', false}, {"quiet", 'q', false},
            {"help", 'h', false}};
}

std::vector<OptionSpec> conversionOptions() {
    auto options = commonOptions();
    options.insert(options.end(), {{"report", 0, true},
                                   {"directory", 'd', true},
                                   {"jobs", 'j', true},
                                   {"skip-existing", 0, false},
                                   {"no-sync", 0, false}});
    return options;
}

CommonSettings commonSettings(const ParsedOptions& options, std::vector<std::string> treeExtensions) {
    CommonSettings settings;
    settings.selection.recursive = options.has("recursive");
    settings.selection.filesFrom = options.value("files-from");
    settings.selection.nulSeparated = options.has("null");
    settings.selection.treeExtensions = std::move(treeExtensions);
    if (settings.selection.nulSeparated && !settings.selection.filesFrom) throw UsageError("-0 goes with --files-from");
    settings.folder = options.value("directory");
    settings.report = options.value("report");
    settings.threads = static_cast<unsigned>(options.integer("jobs", 1, 256).value_or(defaultJobs()));
    settings.quiet = options.has("quiet");
    settings.skipExisting = options.has("skip-existing");
    settings.sync = !options.has("no-sync");
    return settings;
}

std::vector<Job> jobsForFolder(const std::string& folder, const std::vector<InputName>& inputs,
                               const std::string& extension) {
    if (inputs.empty()) throw UsageError("no input files given");
    std::map<std::string, std::string> seen;
    std::set<fs::path> folders = {fs::path(folder)};
    std::vector<Job> jobs;
    for (const auto& input : inputs) {
        if (input.path == "-") throw UsageError("standard input ('-') cannot be used with -d");
        fs::path relative(input.relative);
        std::string name = relative.filename().string();
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        if (name.empty()) throw UsageError("'" + input.path + "' names no file");
        const fs::path below = fs::path(folder) / relative.parent_path();
        std::string output = (below / (name + "." + extension)).string();
        const auto [it, fresh] = seen.emplace(output, input.path);
        if (!fresh) throw UsageError("'" + it->second + "' and '" + input.path + "' would both be written to " + output);
        folders.insert(below);
        jobs.push_back({input.path, std::move(output), "", 0});
    }
    for (const auto& path : folders) {
        // Messages name the top folder; a folder below it is named in them.
        std::string which = path == fs::path(folder) ? std::string() : path.string() + ": ";
        std::error_code error;
        if (fs::exists(path, error) && !fs::is_directory(path, error)) throw ToolError(which.append("is not a folder"));
        fs::create_directories(path, error);
        if (error) throw ToolError(which.append("cannot create the folder: ").append(error.message()));
    }
    return jobs;
}

std::string singleOutput(const ParsedOptions& options, const CommonSettings& settings) {
    return !settings.folder && options.operands().size() == 2 ? options.operands()[1] : std::string();
}

int runJobs(const std::vector<Job>& jobs, const CommonSettings& settings, const char* verb, bool summary,
            const JobFunction& work) {
    std::unique_ptr<Report> report;
    if (settings.report) {
        try {
            report = std::make_unique<Report>(*settings.report);
        } catch (const ToolError& error) {
            reportError(*settings.report, error.what());
            return kExitFailed;
        }
    }
    BatchSettings batch;
    batch.verb = verb;
    batch.threads = settings.threads;
    batch.quiet = settings.quiet;
    batch.summary = summary;
    batch.skipExisting = settings.skipExisting;
    batch.report = report.get();
    const bool allDone = runBatch(jobs, batch, work) == 0;
    std::string error;
    if (report && !report->close(error)) {
        reportError(*settings.report, error);
        return kExitFailed;
    }
    return allDone ? kExitOk : kExitFailed;
}

int runConversions(const char* command, const ParsedOptions& options, const CommonSettings& settings,
                   const std::string& extension, const char* verb, const JobFunction& work,
                   const std::function<std::vector<Job>(std::vector<Job>)>& expand) {
    std::vector<InputName> inputs;
    try {
        if (settings.folder) inputs = gatherInputs(options.operands(), settings.selection);
    } catch (const UsageError& error) {
        return usageFailure(command, error.what());
    }
    std::vector<Job> jobs;
    if (settings.folder) {
        try {
            jobs = jobsForFolder(*settings.folder, inputs, extension);
            if (expand) jobs = expand(std::move(jobs));
        } catch (const UsageError& error) {
            return usageFailure(command, error.what());
        } catch (const ToolError& error) {
            reportError(*settings.folder, error.what());
            return kExitFailed;
        }
        return runJobs(jobs, settings, verb, true, work);
    }
    const auto& operands = options.operands();
    if (settings.selection.recursive || settings.selection.filesFrom)
        return usageFailure(command, "-r and --files-from need -d FOLDER");
    if (operands.size() != 2)
        return usageFailure(command, operands.size() < 2 ? "an INPUT and an OUTPUT are needed"
                                                         : "too many operands (use -d FOLDER for many files)");
    if (operands[1] == "-" && settings.report == "-")
        return usageFailure(command, "the report and the OUTPUT cannot both be standard output");
    return runJobs({{operands[0], operands[1], "", 0}}, settings, verb, false, work);
}

} // namespace kevo_tool
