// Finding and removing the temporary files of killed runs.
#include "stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace kevo_tool {
namespace {

constexpr const char* MARKER = ".kevotmp-";
constexpr size_t RANDOM_PART = 6; // mkstemp's XXXXXX

std::string hostPart() {
    char name[256] = {};
    std::string host;
    if (::gethostname(name, sizeof name - 1) == 0)
        for (const char* c = name; *c != '\0' && host.size() < 16; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) host += *c;
    return host.empty() ? "host" : host;
}

// The process that made a temporary file of ours on this host, from its name's end
// "HOST-PID-XXXXXX", or 0.
pid_t ownerOf(const std::string& tail, const std::string& host) {
    if (tail.size() < host.size() + 3 + RANDOM_PART || tail.compare(0, host.size() + 1, host + "-") != 0) return 0;
    const std::string middle = tail.substr(host.size() + 1, tail.size() - host.size() - 1 - RANDOM_PART);
    if (middle.size() < 2 || middle.back() != '-') return 0;
    const std::string digits = middle.substr(0, middle.size() - 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<pid_t>(std::stol(digits));
}

bool gone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

std::mutex lock;
// Per folder read: the stale files by the stem of their output.
std::map<std::string, std::map<std::string, std::vector<std::string>>> staleByFolder; // guarded by lock

std::map<std::string, std::vector<std::string>> findStale(const std::string& folder) {
    std::map<std::string, std::vector<std::string>> stale;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return stale;
    const std::string host = hostPart();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const auto marker = name.rfind(MARKER);
        if (name[0] != '.' || marker == std::string::npos || marker < 2) continue;
        if (!gone(ownerOf(name.substr(marker + std::string(MARKER).size()), host))) continue;
        struct stat info{};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        stale[name.substr(1, marker - 1)].push_back(folder + "/" + name);
    }
    ::closedir(dir);
    return stale;
}

} // namespace

const std::string& temporaryMark() {
    static const std::string mark = std::string(MARKER) + hostPart() + "-" + std::to_string(::getpid()) + "-";
    return mark;
}

void removeStaleTemporaries(const std::string& folder, const std::string& stem) {
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = staleByFolder.find(folder);
        if (found == staleByFolder.end()) found = staleByFolder.emplace(folder, findStale(folder)).first;
        const auto named = found->second.find(stem);
        if (named == found->second.end()) return;
        files = std::move(named->second);
        found->second.erase(named);
    }
    for (const auto& file : files) ::unlink(file.c_str());
}

} // namespace kevo_tool
