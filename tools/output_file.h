// Files the tool writes or stages: an output is written to a temporary file beside its target
// and renamed into place only when complete, so a failed run never leaves a partial file or
// destroys an existing one. "-" stands for standard input or output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kevo_tool {

// Once, before any file is made: notes the umask and removes temporary files on SIGINT,
// SIGTERM, SIGHUP and SIGPIPE.
void initOutputFiles();

class OutputFile {
public:
    // Creates the temporary file (throws ToolError when the target's folder refuses it).
    explicit OutputFile(std::string target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& tempPath() const { return temp_; }
    // Moves the finished file into place (or copies it to standard output); throws ToolError.
    void commit();

private:
    std::string target_;
    std::string temp_;
    int slot_ = -1;
    bool done_ = false;
};

// A file name the module can open: the name itself, or a temporary copy of standard input.
class InputFile {
public:
    explicit InputFile(const std::string& name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int slot_ = -1;
    bool staged_ = false;
};

// The whole content of a file, or of standard input for "-"; throws ToolError.
std::vector<uint8_t> readWholeFile(const std::string& name);

// The name shown in messages: "standard input"/"standard output" for "-".
std::string displayName(const std::string& name, bool output);

} // namespace kevo_tool
