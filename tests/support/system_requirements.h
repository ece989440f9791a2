#pragma once
// What the disk tests need of the machine; each returns why it is missing.
#include <unistd.h>

#include <string>

namespace cv::test {

inline std::string MissingForFuse() {
    if (::geteuid() != 0) {
        return "needs root to mount FUSE file systems";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "needs /dev/fuse";
    }
    return {};
}

inline std::string MissingForLoopDevices() {
    std::string missing = MissingForFuse();
    if (missing.empty() && ::access("/dev/loop-control", R_OK | W_OK) != 0) {
        missing = "needs /dev/loop-control";
    }
    return missing;
}

}  // namespace cv::test
