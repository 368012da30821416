// The inputs of a command: its operands, the files below folders (-r), and the names of a list
// (--files-from), each with the relative name under which a batch mirrors it below -d FOLDER.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kevo_tool {

struct InputName {
    std::string path;     // to open, as given ("-" for standard input)
    std::string relative; // below the output folder: "2019/box1/scan001.pbm", or the file name
};

struct InputSelection {
    bool recursive = false;               // -r: folders among the inputs are walked
    std::optional<std::string> filesFrom; // a list of names, "-" for standard input
    bool nulSeparated = false;            // -0: the list's names end with NUL, not newline
    // Files found in folders are taken when their name ends with one of these (in any case).
    std::vector<std::string> treeExtensions;
};

// The names of the images encode takes from folders (-r), in any case, and under which verify
// looks for their originals: netpbm (.pbm, .pgm, .pam, .pnm), TIFF and PNG.
extern const std::vector<std::string> IMAGE_EXTENSIONS;

// The inputs in order: the operands, then the list's names; a folder (with -r) expands in place
// to the files below it, sorted by name. A folder's files keep its name and their path below
// it ("2019" gives "2019/box1/scan001.pbm"; "." and "/" add nothing), and with -r a file keeps
// the path given when it is relative and does not climb out with "..": so equal names in
// different folders never meet in one output. Without -r the relative name is the file name.
// Throws UsageError for an unreadable list or a folder that cannot be walked.
std::vector<InputName> gatherInputs(const std::vector<std::string>& operands, const InputSelection& selection);

} // namespace kevo_tool
