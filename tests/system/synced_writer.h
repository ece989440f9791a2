#pragma once
// A program writing files on a mounted disk as one that cares for its data
// does: each file written, synced with its folder, and only then counted as
// acknowledged. It runs in a child process until its first error, so that a
// test can kill a daemon under it and see what it was told and what survived.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace cv::system_test {

class SyncedWriter {
public:
    // Writes "<folder>/f<index>.bin" for index = first, first + 1, ...
    SyncedWriter(const std::filesystem::path& folder, uint32_t first);
    ~SyncedWriter();  // a writer still running is killed by its pid
    SyncedWriter(const SyncedWriter&) = delete;
    SyncedWriter& operator=(const SyncedWriter&) = delete;

    // Waits until `count` more files are acknowledged; false when the writer
    // ended first, or `seconds` passed.
    bool WaitForAcknowledged(size_t count, int seconds);
    // Waits for the writer to end by itself; the errno of its first failure,
    // or -1 when it had not ended after `seconds`.
    int WaitForEnd(int seconds);

    const std::vector<uint32_t>& acknowledged() const { return acknowledged_; }
    pid_t pid() const { return pid_; }

private:
    // Reads acknowledgements for up to `ms`; false once the writer closed its end.
    bool Collect(int ms);

    pid_t pid_ = -1;
    int acks_ = -1;  // the writer's acknowledgements, 4 bytes each
    int status_ = -1;
    std::vector<uint32_t> acknowledged_;
};

// What the writer puts into file `index` (its size varies with the index).
std::vector<uint8_t> WrittenContents(uint32_t index);
// Of the acknowledged files, how many are missing or differ from what was written.
size_t LostFiles(const std::filesystem::path& folder, const std::vector<uint32_t>& acknowledged);
// Whether the process sits in uninterruptible sleep ("D" in /proc/<pid>/stat).
bool InUninterruptibleSleep(pid_t pid);

}  // namespace cv::system_test
