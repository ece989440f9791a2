/*
 * Checks a requester, by the uid and groups reported for it, against live processes, block-device
 * mode bits and disk owners; local system passes the device and disk checks without looking at
 * either.
 */
#include "cvdrv/requester_access.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/base/text.h"
#include "platform/volumes/partition_volumes.h"

namespace cvdrv {

std::string PathOfName(std::u16string_view name) {
    std::string text;
    return cv::Utf16ToUtf8(name, text) ? cv::ResolveVolumePath(text).value_or("") : std::string();
}

bool RequesterProcessExists(uint32_t pid) {
    // Signal 0 only checks delivery: EPERM means the process exists under another user, so it
    // counts; pid 0 is refused since it would name the caller's own process group.
    return pid != 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool RequesterMayOpenForWriting(const cv::kernel::Requester& requester, const std::string& path) {
    if (requester.IsLocalSystem()) return true;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return false;
    constexpr auto kUser = S_IRUSR | S_IWUSR, kGroup = S_IRGRP | S_IWGRP, kOther = S_IROTH | S_IWOTH;
    if (info.st_uid == requester.uid) return (info.st_mode & kUser) == kUser;
    if (requester.InGroup(info.st_gid)) return (info.st_mode & kGroup) == kGroup;
    return (info.st_mode & kOther) == kOther;
}

bool RequesterOwnsDisk(const cv::kernel::Requester& requester, const CVDRV_EXTENSION& disk) {
    return requester.IsLocalSystem() || (disk.CryptContext && disk.CryptContext->OwnerUid == requester.uid);
}

}  // namespace cvdrv
