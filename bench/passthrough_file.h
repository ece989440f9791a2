#pragma once
// The least a FUSE disk file can be: a FUSE folder holding one file, "disk",
// whose reads and writes libfuse's own threads pass straight to a plain file
// (pread/pwrite, unbuffered where aligned), in transfers of the size the
// disk road uses. Served by a child process, so that its system calls can be
// counted apart from the benchmark's.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace cv::bench {

class PassthroughFile {
public:
    // Serves `backing` (whose size is the disk file's) on `folder`;
    // served() tells whether it worked, error() why not.
    PassthroughFile(const std::filesystem::path& folder, const std::filesystem::path& backing);
    // Unmounts the folder, which ends the child's session; nothing may still
    // hold the disk file.
    ~PassthroughFile();
    PassthroughFile(const PassthroughFile&) = delete;
    PassthroughFile& operator=(const PassthroughFile&) = delete;

    bool served() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    std::filesystem::path file() const { return folder_ / "disk"; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace cv::bench
