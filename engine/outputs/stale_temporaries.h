// The hidden temporary files beside outputs carry the host and process that made them, so that
// a run killed outright (SIGKILL, a power cut) leaves files that a later run can tell for stale:
// ours (same user, same host), and their process gone.
#pragma once

#include <string>

namespace kevo_tool {

// What follows the output's name in this process's temporary files: ".kevotmp-HOST-PID-".
const std::string& temporaryMark();

// Removes the stale temporary files of the output named `stem` in `folder` (the folder is read
// once per process). Files of a live process, of another host or user, and files of other
// names are left alone.
void removeStaleTemporaries(const std::string& folder, const std::string& stem);

} // namespace kevo_tool
