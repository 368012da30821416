// The test's second user: useradd and userdel with a name of this process's own.
#include "other_user.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace testing_support {
namespace {

bool run(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::atomic<int> madeSoFar{0};

} // namespace

OtherUser::OtherUser() {
    if (::geteuid() != 0) return;
    // Unique on the machine while it lives: tests of several builds may run at once.
    name_ = "kevo-t" + std::to_string(::getpid()) + "-" + std::to_string(madeSoFar++);
    // useradd and userdel refuse while another holds the lock on the user database: each is
    // tried again for up to ten seconds.
    bool added = false;
    for (int attempt = 0; attempt < 100 && !added; ++attempt) {
        if (attempt > 0) ::usleep(100000);
        added = run({"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group", "--shell",
                     "/usr/sbin/nologin", name_.c_str()});
    }
    if (!added) return;
    made_ = true; // removed by the destructor even if it cannot be looked up
    if (const passwd* entry = ::getpwnam(name_.c_str())) {
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    } else {
        made_ = false;
        run({"/usr/sbin/userdel", name_.c_str()});
    }
}

OtherUser::~OtherUser() {
    for (int attempt = 0; made_ && attempt < 100; ++attempt) {
        if (attempt > 0) ::usleep(100000);
        if (run({"/usr/sbin/userdel", name_.c_str()})) break;
    }
}

} // namespace testing_support
