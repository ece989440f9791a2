#pragma once
// Flushes the one file system that holds a path (syncfs), not every file
// system of the machine as sync() does: a test must never wait on the disks
// of the tests that run beside it, some of which hang on purpose.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace cv::testing {

inline bool SyncFileSystemOf(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace cv::testing
