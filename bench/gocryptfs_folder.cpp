/*
 * Sets up a gocryptfs file system under a given folder. The constructor makes the cipher folder,
 * the mount point and a password file, then runs `gocryptfs -init` and the mount in that order. It
 * sets `mounted_` only when both succeed, and `error_` keeps the message of the step that failed.
 * The destructor unmounts with fusermount3 only when `mounted_` is set.
 */
#include "bench/gocryptfs_folder.h"

#include <fstream>

#include "tests/system/child_process.h"

namespace cv::bench {

using cv::system_test::RunProgram;

GocryptfsFolder::GocryptfsFolder(const std::filesystem::path& under)
    : cipher_(under / "gocryptfs.cipher"), plain_(under / "gocryptfs.plain"), password_(under / "gocryptfs.pass") {
    std::filesystem::create_directories(cipher_);
    std::filesystem::create_directories(plain_);
    std::ofstream(password_) << "benchmark\n";
    // The lowest scrypt cost: only the mount's key derivation gets faster,
    // the data path is the same.
    std::string output;
    if (RunProgram(
            {"gocryptfs", "-init", "-quiet", "-scryptn", "10", "-passfile", password_.string(), cipher_.string()},
            &output, &error_) != 0) {
        // Prefixes whatever RunProgram left in `error_` with the name of the step that failed; the
        // same is done for the mount below.
        error_ = "gocryptfs -init failed: " + error_;
        return;
    }
    if (RunProgram({"gocryptfs", "-quiet", "-passfile", password_.string(), cipher_.string(), plain_.string()}, &output,
                   &error_) != 0) {
        error_ = "gocryptfs mount failed: " + error_;
        return;
    }
    mounted_ = true;
}

GocryptfsFolder::~GocryptfsFolder() {
    if (mounted_) RunProgram({"fusermount3", "-u", plain_.string()});
}

}  // namespace cv::bench
