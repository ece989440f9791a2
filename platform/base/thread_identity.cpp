#include "platform/base/thread_identity.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cv {
namespace {

// glibc's setgroups changes every thread of the process; the system call
// itself changes only the caller.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid reports the previous id, never an error: a call with -1 reads the
// current one back.
bool SetThreadFsIds(uid_t uid, gid_t gid) {
    ::syscall(SYS_setfsgid, gid);
    ::syscall(SYS_setfsuid, uid);
    return ThreadFileSystemUid() == uid && static_cast<gid_t>(::syscall(SYS_setfsgid, -1)) == gid;
}

std::vector<gid_t> ThreadGroups() {
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? count : 0);
    if (count > 0 && ::getgroups(count, groups.data()) != count) groups.clear();
    return groups;
}

}  // namespace

uid_t ThreadFileSystemUid() { return static_cast<uid_t>(::syscall(SYS_setfsuid, -1)); }

ThreadIdentity::ThreadIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
    : ownUid_(ThreadFileSystemUid()),
      ownGid_(static_cast<gid_t>(::syscall(SYS_setfsgid, -1))),
      ownGroups_(ThreadGroups()) {
    if (uid == ownUid_ && gid == ownGid_ && groups == ownGroups_) return;
    changed_ = true;
    // Groups first: once the file-system uid is not root the thread may not
    // change them any more.
    failed_ = !SetThreadGroups(groups) || !SetThreadFsIds(uid, gid);
}

ThreadIdentity::~ThreadIdentity() {
    if (!changed_) return;
    SetThreadFsIds(ownUid_, ownGid_);
    SetThreadGroups(ownGroups_);
}

}  // namespace cv
