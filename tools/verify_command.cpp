// kevo verify: decode every file completely and say whether it is sound.
#include <cstdio>

#include "batch.h"
#include "commands.h"
#include "filter_host.h"
#include "options.h"
#include "output_file.h"

namespace kevo_tool {
namespace {

constexpr const char* kUsage = R"(Usage: kevo verify FILE...
Decode each KEVO file completely, without writing anything, and print "FILE: ok", or say on
standard error at which row and why it failed. '-' is standard input. The exit status is 1
when any file fails.

      --help   show this help
)";

bool verify(const std::string& name) {
    const std::string shown = displayName(name, false);
    try {
        const InputFile input(name);
        const Probe probe = probeFile(input.path());
        if (auto why = undecodable(probe)) throw ToolError(*why);
        const LoadOutcome outcome = loadFile(input.path(), probe.info, nullptr, probe.info.height);
        if (outcome.status != STATUS_OK) throw ToolError(describeLoadFailure(outcome, probe.info.height));
        std::printf("%s: ok\n", shown.c_str());
        std::fflush(stdout);
        return true;
    } catch (const ToolError& error) {
        std::fflush(stdout);
        reportError(shown, error.what());
        return false;
    }
}

} // namespace

int verifyCommand(const std::vector<std::string>& args) { return forEachFile("verify", args, kUsage, verify); }

} // namespace kevo_tool
