#include "platform/volumes/mount_table_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace cv {

MountTableWatch::MountTableWatch() : fd_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) { ReadThrough(); }

MountTableWatch::~MountTableWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool MountTableWatch::Changed() {
    if (fd_ < 0) return false;
    pollfd watched{fd_, POLLPRI, 0};
    if (::poll(&watched, 1, 0) <= 0 || (watched.revents & (POLLPRI | POLLERR)) == 0) return false;
    ReadThrough();
    return true;
}

// The kernel takes the table as seen once it has been read from the start.
void MountTableWatch::ReadThrough() {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return;
    char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace cv
