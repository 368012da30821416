// The folders of a batch's outputs (-d FOLDER and the folders mirrored below it), made only for
// an output that is about to be written: a file that fails before then leaves no folder behind,
// and one that fails while it is written takes away the folders that were made for it alone.
#pragma once

#include <string>
#include <vector>

namespace kevo_tool {

class OutputFolders {
public:
    // Makes the missing folders from `top` down to the folder of `output` (nothing when `top` is
    // empty). Throws ToolError, naming a folder below `top`, when one cannot be made.
    OutputFolders(const std::string& top, const std::string& output);
    // The folders this run made that are still empty and hold no other job's output in the
    // making are removed again (a written output keeps its own).
    ~OutputFolders();
    OutputFolders(const OutputFolders&) = delete;
    OutputFolders& operator=(const OutputFolders&) = delete;

private:
    void release(); // with the lock held
    std::vector<std::string> folders_; // from the top down
};

} // namespace kevo_tool
