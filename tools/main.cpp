// kevo: encode, decode, describe and check KEVO bi-level image files.
#include <kevo/version.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "errors.h"
#include "commands.h"
#include "options.h"
#include "output_file.h"
#include "text.h"

namespace {

constexpr const char* USAGE = R"(Usage: kevo COMMAND [OPTION]... FILE...
Convert bi-level images to and from KEVO files.

Commands:
  encode INPUT OUTPUT      PBM, TIFF or PNG to KEVO (-d FOLDER for many files, -r for trees)
  decode INPUT OUTPUT      KEVO to PBM, TIFF (G4) or PNG (-d FOLDER for many files, -r for trees)
  info FILE...             describe KEVO files (--json for one JSON object a line)
  verify FILE...           decode KEVO files completely and report damage (--against ORIGINAL,
                           --manifest REPORT)
  thumbnail INPUT OUTPUT   a grey PNG of a page that fits in --size N pixels (default 128)

'-' stands for standard input or output. 'kevo COMMAND --help' shows a command's options.

  -h, --help      show this help
  -V, --version   show the version

Exit status: 0 if all went well, 1 if a file failed, 2 for a usage mistake.
)";

} // namespace

namespace kevo_tool {

// An empty command gives the hint 'kevo --help', "info" gives 'kevo info --help'; the last
// argument supplies the space between. Returning the status lets callers write it as one return
// statement.
int usageFailure(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "kevo: %s\nTry 'kevo %s%s--help' for more information.\n",
                 forTerminal(message, STDERR_FILENO).c_str(), command.c_str(),
                 command.empty() ? "" : " ");
    return EXIT_USAGE;
}

bool refusesTerminal(const std::string& output) {
    // For a pipe or a redirected file isatty does not return 1, so image data still passes through
    // those.
    if (output != "-" || ::isatty(STDOUT_FILENO) != 1) return false;
    std::fputs("kevo: image data is not written to a terminal; redirect standard output or name an OUTPUT file\n",
               stderr);
    return true;
}

} // namespace kevo_tool

namespace {

struct Command {
    const char* name;
    // Receives the arguments after the command's own name and returns the exit status.
    int (*run)(const std::vector<std::string>&);
};

// A new command needs an entry here to be found, and a line in USAGE to be listed.
constexpr Command COMMANDS[] = {
    {"encode", kevo_tool::encodeCommand},
    {"decode", kevo_tool::decodeCommand},
    {"info", kevo_tool::infoCommand},
    {"verify", kevo_tool::verifyCommand},
    {"thumbnail", kevo_tool::thumbnailCommand},
};

// The pointer leads into the constant table, so it stays valid for the whole run; it is null for
// an unknown name.
const Command* commandNamed(const std::string& name) {
    for (const auto& command : COMMANDS)
        if (name == command.name) return &command;
    return nullptr;
}

int dispatch(const std::vector<std::string>& args) {
    using namespace kevo_tool;
    if (args.empty()) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const std::string& name = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (name == "--help" || name == "-h" || name == "help") {
        if (name == "help" && !rest.empty()) {
            const Command* command = commandNamed(rest[0]);
            if (command == nullptr) return usageFailure("", "unknown command '" + rest[0] + "'");
            return command->run({"--help"});
        }
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    if (name == "--version" || name == "-V") {
        std::printf("kevo %s\n", KEVO_VERSION_STRING);
        return EXIT_OK;
    }
    const Command* command = commandNamed(name);
    if (command == nullptr)
        return usageFailure("", (name.starts_with("-") ? "unknown option '" : "unknown command '") + name + "'");
    initOutputFiles();
    return command->run(rest);
}

} // namespace

int main(int argc, char** argv) {
    int status = dispatch(std::vector<std::string>(argv + 1, argv + argc));
    // What went to standard output must have arrived, as for any other output.
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    // Saved at once because later calls can change errno. The message uses this value after a
    // failed flush, and the fresh errno when fclose is what failed.
    const int error = errno;
    // Some errors show up at closing time, so fclose is checked too; it is not tried when the
    // output is already known to be incomplete.
    if (!written || std::fclose(stdout) != 0) {
        std::fprintf(stderr, "kevo: standard output: %s\n", kevo_tool::systemError(written ? errno : error).c_str());
        // A failure or usage status from the command is kept, as it says more than the output
        // error.
        if (status == kevo_tool::EXIT_OK) status = kevo_tool::EXIT_FAILED;
    }
    return status;
}
