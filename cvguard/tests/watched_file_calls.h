#pragma once
// A layer over the mount service's file calls for tests: it notes every write
// and sync of the one file it watches, and can answer as a full file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/file_calls.h"

namespace cvguard::testing {

class WatchedFileCalls {
public:
    explicit WatchedFileCalls(int fd) : layer_(kCalls) {
        std::lock_guard held(lock_);
        fd_ = fd;
        events_.clear();
        full_ = false;
    }
    // "write <offset> <size>" and "sync", in the order they happened.
    static std::vector<std::string> Events() {
        std::lock_guard held(lock_);
        return events_;
    }
    static void SetFull(bool full) {
        std::lock_guard held(lock_);
        full_ = full;
    }

private:
    // True when the call concerns the watched file and may go on.
    static bool Note(int fd, const std::string& event) {
        std::lock_guard held(lock_);
        if (!SameFile(fd)) return true;
        events_.push_back(event);
        if (!full_) return true;
        errno = ENOSPC;
        return false;
    }
    static bool SameFile(int fd) {
        struct stat a {
        }, b{};
        return ::fstat(fd, &a) == 0 && ::fstat(fd_, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
    }
    static constexpr cv::files::FileCalls kCalls{
        [](int fd, void* data, size_t size, off_t offset) {
            return cv::files::SystemFileCalls().pread(fd, data, size, offset);
        },
        [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
            if (!Note(fd, "write " + std::to_string(offset) + " " + std::to_string(size))) return -1;
            return cv::files::SystemFileCalls().pwrite(fd, data, size, offset);
        },
        [](int fd) { return Note(fd, "sync") ? cv::files::SystemFileCalls().fdatasync(fd) : -1; },
        [](int fd) { return Note(fd, "sync") ? cv::files::SystemFileCalls().fsync(fd) : -1; },
    };
    static inline std::mutex lock_;
    static inline int fd_ = -1;
    static inline std::vector<std::string> events_;
    static inline bool full_ = false;
    cv::files::ScopedFileCalls layer_;
};

// Every write of the events lies on whole media sectors of `media` bytes.
inline void ExpectWholeMediaSectors(const std::vector<std::string>& events, uint32_t media) {
    for (const std::string& event : events) {
        std::istringstream words(event);
        std::string kind;
        uint64_t offset = 1, size = 1;
        words >> kind >> offset >> size;
        if (kind != "write") continue;
        EXPECT_EQ(offset % media, 0u) << event;
        EXPECT_EQ(size % media, 0u) << event;
    }
}

}  // namespace cvguard::testing
