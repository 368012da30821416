// Command-line parsing.
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace kevo_tool {

std::optional<std::string> ParsedOptions::value(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<long> ParsedOptions::integer(const std::string& name, long low, long high) const {
    const auto text = value(name);
    if (!text) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || errno != 0 || number < low || number > high)
        throw UsageError("--" + name + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + *text + "'");
    return number;
}

ParsedOptions parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
    ParsedOptions parsed;
    auto byLong = [&](const std::string& name) -> const OptionSpec* {
        for (const auto& option : specs)
            if (name == option.longName) return &option;
        return nullptr;
    };
    auto byShort = [&](char name) -> const OptionSpec* {
        for (const auto& option : specs)
            if (option.shortName != 0 && option.shortName == name) return &option;
        return nullptr;
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            parsed.operands_.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg[1] == '-') {
            const auto equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* option = byLong(name);
            if (option == nullptr) throw UsageError("unknown option '--" + name + "'");
            if (!option->takesValue) {
                if (equals != std::string::npos) throw UsageError("option '--" + name + "' takes no value");
                parsed.values_[option->longName] = "";
            } else if (equals != std::string::npos) {
                parsed.values_[option->longName] = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                parsed.values_[option->longName] = args[++i];
            } else {
                throw UsageError("option '--" + name + "' needs a value");
            }
        } else {
            for (size_t k = 1; k < arg.size(); ++k) {
                const OptionSpec* option = byShort(arg[k]);
                if (option == nullptr) throw UsageError(std::string("unknown option '-") + arg[k] + "'");
                if (!option->takesValue) {
                    parsed.values_[option->longName] = "";
                    continue;
                }
                if (k + 1 < arg.size()) parsed.values_[option->longName] = arg.substr(k + 1);
                else if (i + 1 < args.size()) parsed.values_[option->longName] = args[++i];
                else throw UsageError(std::string("option '-") + arg[k] + "' needs a value");
                break;
            }
        }
    }
    return parsed;
}

} // namespace kevo_tool
