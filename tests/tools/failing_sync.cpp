// Preloaded into the tool by a test: fsync(2) and fdatasync(2) fail with EIO for every file whose
// name holds $KEVO_TEST_FAIL_SYNC, as a disk that cannot take the data would; any other file is
// synced.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool failsHere(int fd) {
    const char* mark = std::getenv("KEVO_TEST_FAIL_SYNC");
    if (mark == nullptr || *mark == '\0') return false;
    char link[64], name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, name, sizeof name - 1);
    if (length <= 0) return false;
    name[length] = '\0';
    return std::strstr(name, mark) != nullptr;
}

int callNext(const char* call, int fd) {
    using Sync = int (*)(int);
    void* next = ::dlsym(RTLD_NEXT, call);
    Sync real = nullptr;
    std::memcpy(&real, &next, sizeof real);
    return real != nullptr ? real(fd) : 0;
}

} // namespace

extern "C" int fsync(int fd) {
    if (failsHere(fd)) {
        errno = EIO;
        return -1;
    }
    return callNext("fsync", fd);
}

extern "C" int fdatasync(int fd) {
    if (failsHere(fd)) {
        errno = EIO;
        return -1;
    }
    return callNext("fdatasync", fd);
}
