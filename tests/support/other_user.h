// A second user, made for one test and removed after it (root only): the owner of the links,
// files and FIFOs that the tests plant in shared folders.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class OtherUser {
public:
    OtherUser();  // made only when we are root and useradd works; made() says
    ~OtherUser(); // removes the user and its group
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool made() const { return made_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

} // namespace testing_support
