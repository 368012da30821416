// The tool's commands. Each takes its own arguments and returns the exit status:
// 0 every file done, 1 a file failed, 2 bad usage.
#pragma once

#include <string>
#include <vector>

#include "errors.h"

namespace kevo_tool {

int encodeCommand(const std::vector<std::string>& args);
int decodeCommand(const std::vector<std::string>& args);
int infoCommand(const std::vector<std::string>& args);
int verifyCommand(const std::vector<std::string>& args);
int thumbnailCommand(const std::vector<std::string>& args);

// Prints "kevo: message" and the hint to --help on stderr; returns EXIT_USAGE.
int usageFailure(const std::string& command, const std::string& message);

// True, after a one-line hint on stderr, when `output` is "-" and standard output is a
// terminal: image data is never written to one.
bool refusesTerminal(const std::string& output);

} // namespace kevo_tool
