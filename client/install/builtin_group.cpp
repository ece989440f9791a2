/*
 * Decides whether the current process counts as a member of the Users or Administrators built-in
 * group. Users always succeeds. Administrators holds for root, or when the process's groups
 * include the id of any of the named admin groups that exist on the system.
 */
#include "client/install/builtin_group.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"

namespace cv::volume {
namespace {

// The groups that administer a Debian system (and its relatives).
constexpr const char* kAdminGroups[] = {"sudo", "wheel", "admin"};

// The lookup uses a fixed 16 KB buffer. A group that is absent, or whose entry does not fit, gives
// false and so is simply not matched.
bool GroupId(const char* name, gid_t& id) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    id = found->gr_gid;
    return true;
}

// The process's effective group and supplementary groups.
uint32_t ProcessGroups(std::vector<gid_t>& groups) {
    // The first call only counts the groups. The second call may read fewer, so the vector is
    // trimmed to what was actually read.
    const int count = ::getgroups(0, nullptr);
    if (count < 0) return Win32ErrorFromErrno(errno);
    groups.resize(size_t(count));
    const int read = ::getgroups(count, groups.data());
    if (read < 0) return Win32ErrorFromErrno(errno);
    groups.resize(size_t(read));
    // The effective group is appended, since getgroups is not required to include it.
    groups.push_back(::getegid());
    return win32::kSuccess;
}

}  // namespace

uint32_t IsMemberOfBuiltinGroup(uint32_t rid, bool* member) {
    if (member == nullptr) return win32::kInvalidParameter;
    *member = false;
    if (rid == kBuiltinUsers) {
        *member = true;
        return win32::kSuccess;
    }
    if (rid != kBuiltinAdministrators) return win32::kSuccess;
    if (::geteuid() == 0) {
        *member = true;
        return win32::kSuccess;
    }
    std::vector<gid_t> groups;
    if (const uint32_t error = ProcessGroups(groups); error != win32::kSuccess) return error;
    for (const char* name : kAdminGroups) {
        gid_t id = 0;
        // Every name is looked up; a name with no group on this system is skipped.
        if (GroupId(name, id) && std::find(groups.begin(), groups.end(), id) != groups.end()) *member = true;
    }
    return win32::kSuccess;
}

}  // namespace cv::volume
