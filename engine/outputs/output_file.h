// Files the tool writes or stages. A regular output (or a new one) is written to a temporary file
// beside its target, synced, and renamed into place only when complete, so a failed or
// interrupted run never leaves a partial file or destroys an existing one; a file we may not
// write is refused, not renamed over; the replacement gets the old file's permission bits less
// the umask, never setuid or setgid. A symlink is followed and its target replaced the same way,
// so the link stays. A device, FIFO or socket is written straight into: it is never replaced by
// a regular file. In a shared sticky folder another user's link anywhere on the way, and
// another user's file, FIFO or socket as the target, are refused (output_target.h). "-" stands
// for standard input or output.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "output_target.h"

namespace kevo_tool {

// Once, before any file is made: notes the umask and removes temporary files on SIGINT,
// SIGTERM, SIGHUP and SIGPIPE; ignores SIGXFSZ, so that the file size limit is a write error.
void initOutputFiles();

// Notes the umask, which a new output's and a replacement's permission bits honour. A library
// whose callers may change it between conversions calls this before each (initOutputFiles does
// it once, with the signals that a library leaves to its process).
void noteUmask();

// True once a fatal signal is removing the temporary files and ending the process.
bool terminating();

enum class Durability {
    Each,     // commit() syncs the file, renames it and syncs its folder before it returns
    Deferred, // commit() hands the finished file over as a StagedOutput for makeDurable
    None,     // renamed unsynced (--no-sync)
};

struct OutputOptions {
    Durability sync = Durability::Each;
    bool needsSeek = false; // the writer seeks (TIFF): stage a stream output in a temporary file
};

// A finished regular output still in its temporary file (its permission bits set), waiting for
// its group's sync (durable_outputs.h). Destroyed before it is placed, it removes the file.
class StagedOutput {
public:
    StagedOutput(std::string temporary, std::string target, int slot);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    const std::string& temporary() const { return temporary_; }
    const std::string& target() const { return target_; }
    // The file is under its target's name now: nothing is left to remove.
    void placed();

private:
    std::string temporary_, target_;
    int slot_;
    bool placed_ = false;
};

class OutputFile {
public:
    // Prepares the output: creates the temporary file, or checks that a special file can be
    // opened. Throws ToolError when the target refuses it.
    OutputFile(std::string target, OutputOptions options);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The name the writer opens: the temporary file, or the special file itself.
    const std::string& path() const { return path_; }
    // Moves the finished file into place (or copies it to its stream); throws ToolError. With
    // Durability::Deferred a regular output is not moved but handed back, to be synced and
    // placed with others (nothing is returned otherwise).
    std::shared_ptr<StagedOutput> commit();

private:
    enum class Kind { Replace, Direct, Stream };
    std::string target_; // after following symlinks
    std::string path_;
    Kind kind_ = Kind::Replace;
    OutputOptions options_;
    int slot_ = -1;
    bool done_ = false;
};

// A file name the module can open: the name of a regular file itself, or a temporary copy of
// standard input or of any other input that can be read only once, a FIFO or a pipe (of at most
// `limit` bytes of it, when given).
class InputFile {
public:
    explicit InputFile(const std::string& name, uint64_t limit = UINT64_MAX);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    const std::string& path() const { return path_; }
    // Standard input went on past the limit; the copy holds its first `limit` bytes.
    bool cut() const { return cut_; }

private:
    std::string path_;
    int slot_ = -1;
    bool staged_ = false;
    bool cut_ = false;
};

// Opens `path` (an OutputFile's path()) for writing from its start, as fopen's "wb" would, but
// truncates only a regular file that holds something: the staged temporary file is made empty,
// and on ext4 a truncation (even of an empty file) has the file written out as soon as it is
// closed, so that every worker would wait for the disk in close() instead of leaving the writing
// to the group syncs. A link at `path` is refused: the temporary file is ours, and a target
// written in place had its links followed already. `access` is O_WRONLY or O_RDWR. Returns the
// descriptor, or -1 with errno.
int openOutput(const std::string& path, int access = O_WRONLY);
// The same as a stdio stream; nullptr with errno.
std::FILE* openOutputStream(const std::string& path);

// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path);

// The name a write to `path` reaches through its symlinks, and what is there; a dangling link
// gives the name it points to, where the file is then created. Throws ToolError for a chain that
// cannot be followed, for another user's link in a shared sticky folder and for another user's
// object as the target there.
kevo_host::OutputTarget checkedTarget(const std::string& path);
// Its name alone.
std::string followLinks(std::string path);

// Throws ToolError when `output` names the same file as `input` (through any path or link), or
// when `input` is a directory; call it before reading anything.
void checkInputAndOutput(const std::string& input, const std::string& output);

// Throws ToolError("is a directory") for a folder; "-" passes.
void refuseDirectory(const std::string& name);

// The whole content of a file, or of standard input for "-"; throws ToolError.
std::vector<uint8_t> readWholeFile(const std::string& name);

// The name shown in messages: "standard input"/"standard output" for "-".
std::string displayName(const std::string& name, bool output);

} // namespace kevo_tool
