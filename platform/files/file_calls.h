#pragma once
// The system calls through which a File moves its data and makes it durable.
// They go through one table, so that a test can put a layer of its own in
// between (one that counts the syncs of a file, or fails writes as a full
// disk would) and see what the file code asks of the storage.
#include <sys/types.h>

#include <cstddef>

namespace cv::files {

struct FileCalls {
    ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
};

// The system's own calls.
const FileCalls& SystemFileCalls();
// The calls every File of this process uses now.
const FileCalls& CurrentFileCalls();

// Puts `calls` in place while it lives; they must outlive it.
class ScopedFileCalls {
public:
    explicit ScopedFileCalls(const FileCalls& calls);
    ~ScopedFileCalls();
    ScopedFileCalls(const ScopedFileCalls&) = delete;
    ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

private:
    const FileCalls* previous_;
};

}  // namespace cv::files
