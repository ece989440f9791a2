#pragma once
// Acting on files as another user from a root process: the user's uid, gid
// and groups are put on the calling thread only (file-system ids and
// supplementary groups are per thread), so the files it opens meanwhile are
// those that user may open. The ids come from what the kernel reported for
// the user's connection; nothing is looked up by process id.
#include <sys/types.h>

#include <vector>

namespace cv {

// Puts the identity on this thread for its lifetime and restores the
// thread's own identity at the end. failed() when the thread could not take
// it on (a process not running as root can only act as itself).
class ThreadIdentity {
public:
    ThreadIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
    ~ThreadIdentity();
    ThreadIdentity(const ThreadIdentity&) = delete;
    ThreadIdentity& operator=(const ThreadIdentity&) = delete;

    bool failed() const { return failed_; }

private:
    uid_t ownUid_;
    gid_t ownGid_;
    std::vector<gid_t> ownGroups_;
    bool changed_ = false;
    bool failed_ = false;
};

// The file-system uid files opened on this thread are opened as: the
// thread's own, or the one a ThreadIdentity put on it.
uid_t ThreadFileSystemUid();

}  // namespace cv
