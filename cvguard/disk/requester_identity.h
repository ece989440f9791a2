#pragma once
// Opening files as the user who asked for a mount: the requester's uid, gid
// and groups are read from /proc/<pid>/status and put on the calling thread
// (file-system ids and supplementary groups are per thread), so the service,
// running as root, opens only what that user may open.
#include <sys/types.h>

#include <string>
#include <vector>

struct RequesterIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// False when the process does not exist (any more) or its status is unreadable.
bool ReadRequesterIdentity(pid_t pid, RequesterIdentity& out);

// Puts the identity on this thread for its lifetime and restores the thread's
// own identity at the end. failed() when the thread could not take it on (a
// service not running as root can only act as itself).
class ThreadImpersonation {
public:
    explicit ThreadImpersonation(const RequesterIdentity& identity);
    ~ThreadImpersonation();
    ThreadImpersonation(const ThreadImpersonation&) = delete;
    ThreadImpersonation& operator=(const ThreadImpersonation&) = delete;

    bool failed() const { return failed_; }

private:
    uid_t ownUid_;
    gid_t ownGid_;
    std::vector<gid_t> ownGroups_;
    bool changed_ = false;
    bool failed_ = false;
};
