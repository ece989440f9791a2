#include "cvguard/disk/requester_identity.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// The effective id: the second of the real, effective, saved and file-system ids.
bool ParseEffectiveId(const std::string& values, unsigned& id) {
    std::istringstream in(values);
    unsigned real = 0;
    return static_cast<bool>(in >> real >> id);
}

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

bool ReadRequesterIdentity(pid_t pid, RequesterIdentity& out) {
    if (pid <= 0) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    bool haveUid = false, haveGid = false;
    std::string line;
    while (std::getline(status, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string values = line.substr(colon + 1);
        unsigned id = 0;
        if (name == "Uid" && ParseEffectiveId(values, id)) {
            out.uid = id;
            haveUid = true;
        } else if (name == "Gid" && ParseEffectiveId(values, id)) {
            out.gid = id;
            haveGid = true;
        } else if (name == "Groups") {
            std::istringstream in(values);
            out.groups.clear();
            for (unsigned group = 0; in >> group;) out.groups.push_back(group);
        }
    }
    return haveUid && haveGid;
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
