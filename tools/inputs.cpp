// Input gathering: operands, lists and folder trees.
#include "inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "options.h"
#include "output_file.h"

namespace fs = std::filesystem;

namespace kevo_tool {

const std::vector<std::string> IMAGE_EXTENSIONS = {".pbm", ".pgm", ".pam", ".pnm", ".tif", ".tiff", ".png"};

namespace {

// Turns operands, folder trees and the names of a list into one ordered vector, pairing the path
// to open with the relative name for the output. gatherInputs sends every name through add, which
// passes "-" on, gives a folder to walk when recursion is on, and otherwise works out the relative
// name itself. walk calls itself for each subfolder with a longer prefix and appends to the same
// vector, so the order of visiting is the order of the result. An input named twice appears twice.
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Just the name is folded, so the extensions must be given in lower case. The name must also be
// longer than the extension: "a.KEVO" is taken, a file called ".kevo" is not.
bool wanted(const std::string& name, const std::vector<std::string>& extensions) {
    const std::string folded = lower(name);
    for (const auto& extension : extensions)
        if (folded.size() > extension.size() && folded.ends_with(extension)) return true;
    return false;
}

// The path as given, without "." parts, when it stays below where it starts; else nothing.
std::optional<std::string> keptPath(const std::string& path) {
    const fs::path given(path);
    if (given.is_absolute()) return std::nullopt;
    fs::path kept;
    for (const auto& part : given) {
        // Any ".." is refused, even where the path would stay below its start: "./a//b.pbm"
        // becomes "a/b.pbm", but "a/../b.pbm" gives nothing.
        if (part == "..") return std::nullopt;
        // An empty part comes from a slash at the end of the path.
        if (part == "." || part.empty()) continue;
        kept /= part;
    }
    if (kept.empty()) return std::nullopt;
    return kept.string();
}

std::string fileName(const std::string& path) {
    const fs::path name = fs::path(path).filename();
    // A path that ends in a slash has no file name, so the whole path stands in and the result is
    // not empty.
    return name.empty() ? path : name.string();
}

// Every wanted file below `folder`, sorted by name; symlinks to folders are not followed.
void walk(const fs::path& folder, const std::string& prefix, const InputSelection& selection,
          std::vector<InputName>& inputs) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // The folder is listed completely before any subfolder is entered, so a deep tree does not
    // hold one open folder per level. A failure to open it or to step on ends the loop and is
    // thrown just below.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
    if (error) throw UsageError("cannot read the folder " + folder.string() + ": " + error.message());
    // The system lists a folder in no fixed order; sorting makes runs repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // An entry whose type cannot be found out answers false to the tests below and is passed
        // over.
        std::error_code ignored;
        // is_directory follows links, so the link test is needed: a link to a parent folder would
        // otherwise recurse without end. A link to a regular file is still taken.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            walk(entry.path(), prefix + name + "/", selection, inputs);
        } else if (entry.is_regular_file(ignored) && wanted(name, selection.treeExtensions)) {
            inputs.push_back({entry.path().string(), prefix + name});
        }
    }
}

void add(const std::string& path, const InputSelection& selection, std::vector<InputName>& inputs) {
    if (path == "-") {
        inputs.push_back({path, path});
        return;
    }
    std::error_code error;
    if (selection.recursive && fs::is_directory(path, error)) {
        // Without this, "scans/" would have no last part to use as the prefix; a lone "/" is kept
        // as it is.
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        const std::string folder = fileName(trimmed);
        walk(path, folder == "." || folder == ".." || folder == "/" ? "" : folder + "/", selection, inputs);
        return;
    }
    // With -r, "box1/a.pbm" keeps its folder while "/data/a.pbm" falls back to "a.pbm"; without -r
    // both are "a.pbm".
    inputs.push_back({path, selection.recursive ? keptPath(path).value_or(fileName(path)) : fileName(path)});
}

} // namespace

std::vector<InputName> gatherInputs(const std::vector<std::string>& operands, const InputSelection& selection) {
    std::vector<InputName> inputs;
    for (const auto& operand : operands) add(operand, selection, inputs);
    if (!selection.filesFrom) return inputs;
    std::vector<uint8_t> list;
    try {
        list = readWholeFile(*selection.filesFrom);
    } catch (const ToolError& error) {
        // Rethrown as a usage mistake, so the caller stops at once instead of treating the list as
        // one failed input.
        throw UsageError("--files-from " + displayName(*selection.filesFrom, false) + ": " + error.what());
    }
    const char separator = selection.nulSeparated ? '\0' : '\n';
    for (auto start = list.begin(); start != list.end();) {
        const auto end = std::find(start, list.end(), static_cast<uint8_t>(separator));
        const std::string name(start, end);
        // A listed "-" is a file of that name, not standard input.
        if (!name.empty()) add(name == "-" ? "./-" : name, selection, inputs);
        // The last name may lack its separator, and then there is nothing to step over. Two
        // separators in a row make an empty name, which is skipped.
        start = end == list.end() ? end : end + 1;
    }
    return inputs;
}

} // namespace kevo_tool
