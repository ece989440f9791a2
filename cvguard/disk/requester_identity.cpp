#include "cvguard/disk/requester_identity.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    return static_cast<uid_t>(::syscall(SYS_setfsuid, -1)) == uid &&
           static_cast<gid_t>(::syscall(SYS_setfsgid, -1)) == gid;
}

std::vector<gid_t> ThreadGroups() {
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? count : 0);
    if (count > 0 && ::getgroups(count, groups.data()) != count) groups.clear();
    return groups;
}

}  // namespace

std::optional<RequesterIdentity> RequesterOf(const CallContext* context) {
    if (context == nullptr || context->onBehalfOf == nullptr) return std::nullopt;
    const cv::devio::CallRequester& requester = *context->onBehalfOf;
    return RequesterIdentity{requester.uid, requester.gid,
                             std::vector<gid_t>(requester.groups.begin(), requester.groups.end())};
}

ThreadImpersonation::ThreadImpersonation(const RequesterIdentity& identity)
    : ownUid_(static_cast<uid_t>(::syscall(SYS_setfsuid, -1))),
      ownGid_(static_cast<gid_t>(::syscall(SYS_setfsgid, -1))),
      ownGroups_(ThreadGroups()) {
    if (identity.uid == ownUid_ && identity.gid == ownGid_ && identity.groups == ownGroups_) return;
    changed_ = true;
    // Groups first: once the file-system uid is not root the thread may not
    // change them any more.
    failed_ = !SetThreadGroups(identity.groups) || !SetThreadFsIds(identity.uid, identity.gid);
}

ThreadImpersonation::~ThreadImpersonation() {
    if (!changed_) return;
    SetThreadFsIds(ownUid_, ownGid_);
    SetThreadGroups(ownGroups_);
}
