// What the converting commands (encode, decode) and verify share: the options that choose the
// inputs and the batch, the jobs of -d FOLDER, and the run with its report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "inputs.h"
#include "options.h"

namespace kevo_tool {

// -r, --files-from, -0, -q and -h; a command adds its own.
std::vector<OptionSpec> commonOptions();
// commonOptions() and --report, -d, -j, -v, --skip-existing, --no-sync, for the converting commands.
std::vector<OptionSpec> conversionOptions();

struct CommonSettings {
    InputSelection selection;
    std::optional<std::string> folder; // -d
    std::optional<std::string> report; // --report
    unsigned threads = 1;
    bool quiet = false;
    bool verbose = false;
    bool skipExisting = false;
    bool sync = true;
};

// Reads the shared options; throws UsageError.
CommonSettings commonSettings(const ParsedOptions& options, std::vector<std::string> treeExtensions);

// An output (a document included) and its words in a refusal ("the output of a.pbm").
using NamedOutput = std::pair<std::string, std::string>;
// Nothing, or the words for what would overwrite the list of --files-from: the report or one of
// `outputs`.
std::optional<std::string> writerOfList(const CommonSettings& settings, const std::vector<NamedOutput>& outputs);
// Refuses, on standard error, a run that would overwrite the list: true when it did.
bool refusesToOverwriteList(const CommonSettings& settings, const std::vector<NamedOutput>& outputs);

// The OUTPUT of "INPUT OUTPUT" (no -d), or an empty name.
std::string singleOutput(const ParsedOptions& options, const CommonSettings& settings);

// The jobs of "-d FOLDER": FOLDER/RELATIVE-FOLDER/NAME.EXTENSION for every input NAME.*; the
// folders that are missing are made as each output is written (OutputFolders). Throws
// UsageError for "-" and for two inputs that would meet in one output, ToolError when FOLDER
// is not a folder.
std::vector<Job> jobsForFolder(const std::string& folder, const std::vector<InputName>& inputs,
                               const std::string& extension);

// What a command adds to the batch's settings.
struct RunExtras {
    bool sizes = true;
    // Every file a job writes (outputFilesOf), when it writes more than its output.
    std::function<std::vector<std::string>(const Job&)> outputFiles;
};

// The report (when asked for), the batch, its summary (`summary`), then the report's close.
// A report that would overwrite an input, an original or a file a job writes (its output, and
// the sidecar of outputFiles), or a report or output over the --files-from list, is refused
// first. Returns the exit status.
int runJobs(const std::vector<Job>& jobs, const CommonSettings& settings, const char* verb, bool summary,
            const JobFunction& work, const RunExtras& extras = {});

// A converting command's operands: with -d FOLDER, the batch of every input into
// FOLDER/RELATIVE-NAME.EXTENSION (after `expand`, when given, has had its say); otherwise exactly
// INPUT OUTPUT as one job. Returns the exit status.
int runConversions(const char* command, const ParsedOptions& options, const CommonSettings& settings,
                   const std::string& extension, const char* verb, const JobFunction& work,
                   const std::function<std::vector<Job>(std::vector<Job>)>& expand = {}, const RunExtras& extras = {});

} // namespace kevo_tool
