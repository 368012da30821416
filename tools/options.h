// Command-line parsing through getopt_long: long options as --name VALUE or --name=VALUE (or an
// unambiguous prefix of the name), short ones as -x VALUE or -xVALUE, "--" ends the options, and
// options may follow the operands.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"

namespace kevo_tool {

struct OptionSpec {
    const char* longName;
    char shortName; // 0 when there is none
    bool takesValue;
};

class ParsedOptions {
public:
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::optional<std::string> value(const std::string& name) const;
    // The value as an integer in [low, high]; throws UsageError otherwise.
    std::optional<long> integer(const std::string& name, long low, long high) const;
    const std::vector<std::string>& operands() const { return operands_; }

private:
    friend ParsedOptions parseOptions(const std::vector<std::string>&, const std::vector<OptionSpec>&);
    std::map<std::string, std::string> values_;
    std::vector<std::string> operands_;
};

// Parses args (the command's own, without "kevo" and the command name); throws UsageError.
// Call it once per process: getopt_long keeps its state in globals.
ParsedOptions parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& table);

} // namespace kevo_tool
