#include "cvhub/startup/file_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cv::hub {

// errno is read only on the failure path, where no other call has run since open, so it still
// holds open's error.
ProbeResult ProbeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return ProbeResult::kPresent;
    }
    return errno == ENOENT || errno == ENOTDIR ? ProbeResult::kGone : ProbeResult::kPresent;
}

}  // namespace cv::hub
