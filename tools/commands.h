// The tool's commands. Each takes its own arguments and returns the exit status:
// 0 every file done, 1 a file failed, 2 bad usage.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kevo_tool {

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

int encodeCommand(const std::vector<std::string>& args);
int decodeCommand(const std::vector<std::string>& args);
int infoCommand(const std::vector<std::string>& args);
int verifyCommand(const std::vector<std::string>& args);

// Prints "kevo: message" and the hint to --help on stderr; returns kExitUsage.
int usageFailure(const std::string& command, const std::string& message);

// A command of FILE operands and --help alone (info, verify): `each` on every file in turn,
// standard output flushed after each. Returns kExitFailed when `each` was false for any file.
int forEachFile(const char* command, const std::vector<std::string>& args, const char* usage,
                const std::function<bool(const std::string&)>& each);

} // namespace kevo_tool
