// The shared options, the jobs of a folder and the run.
#include "conversions.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "errors.h"
#include "commands.h"
#include "report.h"

namespace fs = std::filesystem;

namespace kevo_tool {

// Turns parsed options into settings and a list of jobs, and runs them. With a folder,
// runConversions gathers the inputs, has jobsForFolder name the outputs and make the folders, and
// lets the command's expand function rework the list; without one it makes a single job of two
// operands. Both ways end in runJobs, which refuses a report or output that would overwrite the
// file list, and a report that would land on a job's own files, before it opens the report, runs
// the batch and closes the report.
std::vector<OptionSpec> commonOptions() {
    return {{"recursive", 'r', false}, {"files-from", 0, true}, {"null", '0', false}, {"quiet", 'q', false},
            {"help", 'h', false}};
}

std::vector<OptionSpec> conversionOptions() {
    auto options = commonOptions();
    options.insert(options.end(), {{"report", 0, true},
                                   {"directory", 'd', true},
                                   {"jobs", 'j', true},
                                   {"verbose", 'v', false},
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
    // The flag only says how the list is split, so without a list it is refused and not silently
    // ignored.
    if (settings.selection.nulSeparated && !settings.selection.filesFrom) throw UsageError("-0 goes with --files-from");
    settings.folder = options.value("directory");
    settings.report = options.value("report");
    // The range 1 to 256 is for a number given with -j; the default from defaultJobs is not held
    // to it. runBatch lowers either to the number of jobs.
    settings.threads = static_cast<unsigned>(options.integer("jobs", 1, 256).value_or(defaultJobs()));
    settings.quiet = options.has("quiet");
    settings.verbose = options.has("verbose");
    settings.skipExisting = options.has("skip-existing");
    settings.sync = !options.has("no-sync");
    return settings;
}

// Two jobs that would write one file: the later would silently replace the earlier.
void refuseSharedOutputs(const std::vector<Job>& jobs) {
    std::map<std::string, const Job*> seen;
    for (const auto& job : jobs) {
        // emplace keeps the first job under a name, so the message can name both inputs: a.tif and
        // a.png would both become FOLDER/a.kevo. The map points into the caller's list, which does
        // not change meanwhile.
        const auto [it, fresh] = seen.emplace(job.output, &job);
        if (!fresh)
            throw UsageError("'" + it->second->input + "' and '" + job.input + "' would both be written to " + job.output);
    }
}

std::vector<Job> jobsForFolder(const std::string& folder, const std::vector<InputName>& inputs,
                               const std::string& extension) {
    if (inputs.empty()) throw UsageError("no input files given");
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error)) throw ToolError("is not a folder");
    std::vector<Job> jobs;
    for (const auto& input : inputs) {
        if (input.path == "-") throw UsageError("standard input ('-') cannot be used with -d");
        fs::path relative(input.relative);
        std::string name = relative.filename().string();
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        if (name.empty()) throw UsageError("'" + input.path + "' names no file");
        const fs::path below = fs::path(folder) / relative.parent_path();
        Job job{input.path, (below / (name + "." + extension)).string(), "", 0, "", folder, ""};
        jobs.push_back(std::move(job));
    }
    refuseSharedOutputs(jobs);
    return jobs;
}

namespace {

// Compares device and inode, so links of both kinds to one file are found out whatever they are
// called. A path that cannot be looked up matches nothing.
bool sameFile(const struct stat& a, const std::string& path) {
    struct stat b{};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Also works for files that do not exist yet: the existing part of each path is resolved and the
// rest tidied as text, so "out/../r.txt" and "r.txt" agree if "out" is a plain folder here. A path
// that fails to resolve counts as different.
bool sameName(const std::string& a, const std::string& b) {
    std::error_code error, other;
    const fs::path first = fs::weakly_canonical(a, error), second = fs::weakly_canonical(b, other);
    return !error && !other && first == second;
}

// The file a report named `report` would destroy (an input, an original or one of `outputs`,
// which a job's sidecars are among), or nothing: a forgotten report name makes the first FILE of
// the command line the report.
std::optional<std::string> fileUnderReport(const std::string& report, const std::vector<Job>& jobs,
                                           const std::vector<NamedOutput>& outputs) {
    if (report == "-") return std::nullopt;
    struct stat existing{};
    const bool exists = ::stat(report.c_str(), &existing) == 0;
    auto destroys = [&](const std::string& name, bool output) {
        return !name.empty() && name != "-" && ((exists && sameFile(existing, name)) || (output && sameName(report, name)));
    };
    for (const auto& job : jobs)
        for (const std::string* name : {&job.input, &job.original})
            if (destroys(*name, false)) return *name;
    for (const auto& output : outputs)
        if (destroys(output.first, true)) return output.first;
    return std::nullopt;
}

} // namespace

std::optional<std::string> writerOfList(const CommonSettings& settings, const std::vector<NamedOutput>& outputs) {
    const auto& list = settings.selection.filesFrom;
    if (!list || *list == "-") return std::nullopt;
    struct stat listed{};
    const bool exists = ::stat(list->c_str(), &listed) == 0;
    auto overwrites = [&](const std::string& name) {
        return !name.empty() && name != "-" && ((exists && sameFile(listed, name)) || sameName(*list, name));
    };
    if (settings.report && overwrites(*settings.report)) return "the report " + *settings.report;
    for (const auto& [output, words] : outputs)
        if (overwrites(output)) return words;
    return std::nullopt;
}

bool refusesToOverwriteList(const CommonSettings& settings, const std::vector<NamedOutput>& outputs) {
    const auto writer = writerOfList(settings, outputs);
    if (writer)
        reportError(*settings.selection.filesFrom,
                    "is the list of --files-from; " + *writer + " would overwrite it; nothing was done");
    return writer.has_value();
}

std::string singleOutput(const ParsedOptions& options, const CommonSettings& settings) {
    // With -d, or with other than two operands, the answer is empty; a wrong number of operands is
    // left for runConversions to refuse.
    return !settings.folder && options.operands().size() == 2 ? options.operands()[1] : std::string();
}

int runJobs(const std::vector<Job>& jobs, const CommonSettings& settings, const char* verb, bool summary,
            const JobFunction& work, const RunExtras& extras) {
    std::vector<NamedOutput> outputs;
    for (const auto& job : jobs) {
        const auto files = extras.outputFiles ? extras.outputFiles(job) : std::vector<std::string>{job.output};
        for (size_t i = 0; i < files.size(); ++i)
            outputs.emplace_back(files[i], (i == 0 ? "the output of " : "the sidecar of ") + job.input);
    }
    if (refusesToOverwriteList(settings, outputs)) return EXIT_USAGE;
    std::unique_ptr<Report> report;
    if (settings.report) {
        if (const auto file = fileUnderReport(*settings.report, jobs, outputs)) {
            reportError(*settings.report, "the report would overwrite " + *file + "; nothing was done");
            return EXIT_USAGE;
        }
        try {
            report = std::make_unique<Report>(*settings.report, reportOrigin("kevo"));
        } catch (const ToolError& error) {
            reportError(*settings.report, error.what());
            return EXIT_FAILED;
        }
    }
    BatchSettings batch;
    batch.verb = verb;
    batch.threads = settings.threads;
    batch.quiet = settings.quiet;
    batch.verbose = settings.verbose;
    batch.sizes = extras.sizes;
    batch.summary = summary;
    batch.report = report.get();
    const bool allDone = runBatch(jobs, batch, work) == 0;
    std::string error;
    if (report && !report->close(error)) {
        reportError(*settings.report, error);
        return EXIT_FAILED;
    }
    return allDone ? EXIT_OK : EXIT_FAILED;
}

int runConversions(const char* command, const ParsedOptions& options, const CommonSettings& settings,
                   const std::string& extension, const char* verb, const JobFunction& work,
                   const std::function<std::vector<Job>(std::vector<Job>)>& expand, const RunExtras& extras) {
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
            if (expand) {
                jobs = expand(std::move(jobs));
                refuseSharedOutputs(jobs);
            }
        } catch (const UsageError& error) {
            return usageFailure(command, error.what());
        } catch (const ToolError& error) {
            reportError(*settings.folder, error.what());
            return EXIT_FAILED;
        }
        return runJobs(jobs, settings, verb, true, work, extras);
    }
    const auto& operands = options.operands();
    if (settings.selection.recursive || settings.selection.filesFrom)
        return usageFailure(command, "-r and --files-from need -d FOLDER");
    if (operands.size() != 2)
        return usageFailure(command, operands.size() < 2 ? "an INPUT and an OUTPUT are needed"
                                                         : "too many operands (use -d FOLDER for many files)");
    if (operands[1] == "-" && settings.report == "-")
        return usageFailure(command, "the report and the OUTPUT cannot both be standard output");
    Job job{operands[0], operands[1], "", 0, "", "", ""};
    return runJobs({job}, settings, verb, false, work, extras);
}

} // namespace kevo_tool
