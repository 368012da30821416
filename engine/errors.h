// The errors of the engine and of the tool, and the tool's exit statuses: one header for every
// failure worded for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace kevo_tool {

// A failure of one file, worded for the user (the tool prints "kevo: FILE: what()").
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A mistake in what was asked for, before any file is touched (the tool's exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 0 every file done, 1 a file failed, 2 bad usage.
enum ExitStatus { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// The system's message for errno.
std::string systemError(int error);

} // namespace kevo_tool
