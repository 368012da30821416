// kevo: encode, decode, describe and check KEVO bi-level image files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "output_file.h"

#ifndef KEVO_VERSION
#define KEVO_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage = R"(Usage: kevo COMMAND [OPTION]... FILE...
Convert bi-level images to and from KEVO files.

Commands:
  encode INPUT OUTPUT      PBM, TIFF or PNG to KEVO (-d FOLDER for many files)
  decode INPUT OUTPUT      KEVO to PBM, TIFF (G4) or PNG (-d FOLDER for many files)
  info FILE...             describe KEVO files
  verify FILE...           decode KEVO files completely and report damage

'-' stands for standard input or output. 'kevo COMMAND --help' shows a command's options.

      --help      show this help
      --version   show the version

Exit status: 0 if all went well, 1 if a file failed, 2 for a usage mistake.
)";

} // namespace

namespace kevo_tool {

int usageFailure(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "kevo: %s\nTry 'kevo %s%s--help' for more information.\n", message.c_str(), command.c_str(),
                 command.empty() ? "" : " ");
    return kExitUsage;
}

int forEachFile(const char* command, const std::vector<std::string>& args, const char* usage,
                const std::function<bool(const std::string&)>& each) {
    ParsedOptions options;
    try {
        options = parseOptions(args, {{"help", 0, false}});
    } catch (const UsageError& error) {
        return usageFailure(command, error.what());
    }
    if (options.has("help")) {
        std::fputs(usage, stdout);
        return kExitOk;
    }
    if (options.operands().empty()) return usageFailure(command, "no files given");
    bool allDone = true;
    for (const auto& name : options.operands()) {
        allDone = each(name) && allDone;
        std::fflush(stdout);
    }
    return allDone ? kExitOk : kExitFailed;
}

} // namespace kevo_tool

int main(int argc, char** argv) {
    using namespace kevo_tool;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        if (command == "help" && !rest.empty()) {
            const std::vector<std::string> help = {"--help"};
            if (rest[0] == "encode") return encodeCommand(help);
            if (rest[0] == "decode") return decodeCommand(help);
            if (rest[0] == "info") return infoCommand(help);
            if (rest[0] == "verify") return verifyCommand(help);
            return usageFailure("", "unknown command '" + rest[0] + "'");
        }
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "--version" || command == "-V") {
        std::printf("kevo %s\n", KEVO_VERSION);
        return kExitOk;
    }
    initOutputFiles();
    if (command == "encode") return encodeCommand(rest);
    if (command == "decode") return decodeCommand(rest);
    if (command == "info") return infoCommand(rest);
    if (command == "verify") return verifyCommand(rest);
    return usageFailure("", (command.starts_with("-") ? "unknown option '" : "unknown command '") + command + "'");
}
