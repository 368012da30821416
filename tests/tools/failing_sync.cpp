// Preloaded into the tool by a test: fsync(2) fails with EIO for every file whose name holds
// $KEVO_TEST_FAIL_SYNC, as a disk that cannot take the data would; any other file is synced.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
    const char* mark = std::getenv("KEVO_TEST_FAIL_SYNC");
    if (mark != nullptr && *mark != '\0') {
        char link[64], name[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, name, sizeof name - 1);
        if (length > 0) {
            name[length] = '\0';
            if (std::strstr(name, mark) != nullptr) {
                errno = EIO;
                return -1;
            }
        }
    }
    using Fsync = int (*)(int);
    void* next = ::dlsym(RTLD_NEXT, "fsync");
    Fsync real = nullptr;
    std::memcpy(&real, &next, sizeof real);
    return real != nullptr ? real(fd) : 0;
}
