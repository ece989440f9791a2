#include "cvguard/disk/mount_registration.h"

#include "platform/base/win32_errors.h"

std::mutex& CipherCreationLock() {
    static std::mutex lock;
    return lock;
}

void OpenAsRequester(const RequesterIdentity& requester, const std::string& path, bool readOnly, DiskInfo& disk) {
    ThreadImpersonation impersonation(requester);
    if (impersonation.failed()) throw MountFailure{"Impersonate failed"};
    const uint32_t access = readOnly ? cv::files::kRead : cv::files::kRead | cv::files::kWrite;
    if (cv::files::File::Open(path, access, cv::files::kShareRead, cv::files::Disposition::kOpenExisting, disk.file) !=
        cv::win32::kSuccess) {
        throw MountFailure{"CAtlFile::Create failed"};
    }
    // Unbuffered: the file system on the disk caches what it reads, so caching
    // the image too would only cost a copy; a flush of the disk syncs the file.
    // The second descriptor this takes is opened with the requester's rights.
    disk.file.UseDirectIo();
}
