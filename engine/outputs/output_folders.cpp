// Output folders made on demand, shared by the jobs of a batch.
#include "output_folders.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "bitmap.h"

namespace fs = std::filesystem;

namespace kevo_tool {
namespace {

// Which folders the jobs in progress write into, and which of them this process made: a
// folder is removed only when no job uses it, and only if it was made here (rmdir keeps any
// that holds a file).
std::mutex lock;
std::map<std::string, int> users;
std::set<std::string> made;

} // namespace

OutputFolders::OutputFolders(const std::string& top, const std::string& output) {
    if (top.empty()) return;
    fs::path root = fs::path(top).lexically_normal();
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path(); // "out/" is "out"
    std::lock_guard<std::mutex> hold(lock);
    // The output's folder and those above it up to the top; above the top, those missing.
    std::vector<fs::path> chain;
    bool aboveTop = false;
    for (fs::path folder = fs::path(output).parent_path().lexically_normal(); !folder.empty();
         folder = folder.parent_path()) {
        std::error_code error;
        if (aboveTop && fs::is_directory(folder, error)) break;
        chain.push_back(folder);
        aboveTop = aboveTop || folder == root;
        if (folder == folder.parent_path()) break;
    }
    std::reverse(chain.begin(), chain.end());
    for (const auto& folder : chain) {
        const std::string name = folder.string();
        std::error_code error;
        if (!fs::is_directory(folder, error)) {
            // Made first and looked at after: another process of the same run (kevo-migrate's
            // workers) may make the folder between a look and the making.
            std::string why;
            error.clear();
            if (fs::create_directory(folder, error)) made.insert(name);
            else if (std::error_code ignored; error && !fs::is_directory(folder, ignored)) {
                why = fs::exists(folder, ignored) ? "is not a folder" : "cannot create the folder: " + error.message();
            }
            if (!why.empty()) {
                release();
                throw ToolError((folder == root ? std::string() : name + ": ") + why);
            }
        }
        ++users[name];
        folders_.push_back(name);
    }
}

void OutputFolders::release() {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        if (--users[*it] > 0 || made.count(*it) == 0) continue;
        if (::rmdir(it->c_str()) == 0) made.erase(*it);
    }
    folders_.clear();
}

OutputFolders::~OutputFolders() {
    std::lock_guard<std::mutex> hold(lock);
    release();
}

} // namespace kevo_tool
