#pragma once
// Tells when the process's table of mounts changed: a disk mounted on or
// taken off a drive letter's folder (by any program, the command line's
// dismount included) changes it. The kernel marks /proc/self/mountinfo
// (POLLPRI) at each change; reading it through marks it seen again.
namespace cv {

class MountTableWatch {
public:
    MountTableWatch();
    ~MountTableWatch();
    MountTableWatch(const MountTableWatch&) = delete;
    MountTableWatch& operator=(const MountTableWatch&) = delete;

    // Whether the table changed since the last call (or since the watch was
    // made); never waits. False when the table cannot be watched.
    bool Changed();

private:
    void ReadThrough();

    int fd_ = -1;
};

}  // namespace cv
