// Command-line parsing: the option table handed to getopt_long, its results turned into names.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace kevo_tool {
namespace {

// getopt_long reports a long option by this value plus its index in the table.
constexpr int LONG_BASE = 256;

} // namespace

// Builds getopt_long's tables from a command's option specs, runs it, and files each option under
// its long name, whichever form was typed; the remaining words become operands. Long options are
// numbered from 256 up, so their codes cannot clash with the characters of short ones, and one
// lookup serves both. Callers then query the result by name: an absent option gives nothing, and
// integer builds on value to check the text and its range. Parsing works through getopt's global
// variables, so two parses must not run at the same time.
std::optional<std::string> ParsedOptions::value(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// An absent option is no error and gives nothing, which leaves the default to the caller.
std::optional<long> ParsedOptions::integer(const std::string& name, long low, long high) const {
    const auto text = value(name);
    if (!text) return std::nullopt;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text->c_str(), &end, 10);
    // Each test catches something else: an empty text would otherwise pass as 0, "12x" stops at
    // the x, and a number too large for long sets errno. Both bounds are allowed: from 1 to 9, "9"
    // passes and "10" does not.
    if (text->empty() || *end != '\0' || errno != 0 || number < low || number > high)
        throw UsageError("--" + name + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + *text + "'");
    return number;
}

ParsedOptions parseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& table) {
    std::string shortOptions = ":"; // report a missing value as ':' rather than '?'
    std::vector<option> longOptions;
    for (size_t i = 0; i < table.size(); ++i) {
        const OptionSpec& entry = table[i];
        // The null flag pointer makes getopt_long return the code itself, 256 plus the position in
        // the table.
        longOptions.push_back({entry.longName, entry.takesValue ? required_argument : no_argument, nullptr,
                               LONG_BASE + static_cast<int>(i)});
        if (entry.shortName != 0) {
            // A colon after the letter marks a value: -r without one and -d with one give ":rd:".
            shortOptions += entry.shortName;
            if (entry.takesValue) shortOptions += ':';
        }
    }
    // getopt_long finds the end of the table by this zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt_long permutes argv; it works on a copy whose strings live in `args`.
    std::vector<char*> argv = {const_cast<char*>("kevo")};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The closing null pointer is not counted as an argument.
    const int argc = static_cast<int>(argv.size()) - 1;

    // Code 257 gives the second entry of the table, while 'q' is searched for among the short
    // names. A code that fits neither gives null.
    auto entryOf = [&](int code) -> const OptionSpec* {
        if (code >= LONG_BASE && code < LONG_BASE + static_cast<int>(table.size())) return &table[code - LONG_BASE];
        for (const auto& entry : table)
            if (entry.shortName != 0 && entry.shortName == code) return &entry;
        return nullptr;
    };
    auto shownName = [](const OptionSpec* entry, int code) {
        return code >= LONG_BASE ? std::string("--") + entry->longName : std::string("-") + static_cast<char>(code);
    };

    ParsedOptions parsed;
    optind = 0; // a full reset, GNU style
    // Silences getopt's own messages; mistakes are thrown as UsageError and worded here.
    opterr = 0;
    for (;;) {
        const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        if (code == ':') {
            // optopt holds the code of the option without its value, long or short. Should it
            // match no entry, the word just parsed is shown instead.
            const OptionSpec* entry = entryOf(optopt);
            throw UsageError("option '" + (entry ? shownName(entry, optopt) : std::string(argv[optind - 1])) +
                             "' needs a value");
        }
        // Three mistakes share this code. A long code in optopt means a value given to a flag, as
        // in "--json=1"; a character means an unknown short option; 0 means a long name that is
        // unknown or an abbreviation of several, which can be shown just as the word that was
        // typed.
        if (code == '?') {
            if (const OptionSpec* entry = optopt >= LONG_BASE ? entryOf(optopt) : nullptr)
                throw UsageError("option '--" + std::string(entry->longName) + "' takes no value");
            if (optopt != 0) throw UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            throw UsageError("unknown or ambiguous option '" + std::string(argv[optind - 1]) + "'");
        }
        const OptionSpec* entry = entryOf(code);
        // A repeated option overwrites its earlier value, so the last one wins.
        parsed.values_[entry->longName] = entry->takesValue ? optarg : "";
    }
    // getopt_long has moved the options to the front, so the operands follow from optind on in the
    // order given, those after "--" included.
    for (int i = optind; i < argc; ++i) parsed.operands_.push_back(argv[i]);
    return parsed;
}

} // namespace kevo_tool
