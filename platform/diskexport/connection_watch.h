#pragma once
// The watch over the disk folder's FUSE connection, for a host that dies
// without taking the folder down.
//
// The kernel aborts a FUSE connection when the last descriptor of /dev/fuse
// closes. The threads of a process share one descriptor table, which goes
// only when the last thread has ended; and a thread of the host that waits in
// the kernel on a disk of its own (the journal commit of a file system on
// one of its disks, in a flush or in the unmount that drops the file
// system's last use) cannot end once the threads that answer its disks are
// gone. So a host killed at such a moment keeps /dev/fuse open for ever: the
// connection is never aborted, and every writer of its disks, through the
// loop devices whose files are on the folder, waits until the next host's
// stale cleanup aborts the connection.
//
// The watch is a small process forked when the folder is mounted, which
// keeps no descriptor of the host's but one of the mount's root. It hears of
// the end of a thread of the host that only waits (its parent-death signal);
// should that come before the host took the folder down in order, it aborts
// the connection as a forced unmount of the mount does (the unmount itself
// then fails: the mount is in use), so every waiter gets an error and the
// host can end.
#include <sys/types.h>

#include <filesystem>
#include <system_error>
#include <thread>

namespace cv::diskexport_detail {

class ConnectionWatch {
public:
    ConnectionWatch() = default;
    ~ConnectionWatch();  // Stop()
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Watches the FUSE mount on `folder`, mounted and served by this process
    // (its root is opened: nothing may wait on the answer of this thread).
    std::error_code Start(const std::filesystem::path& folder);
    // The folder was taken down in order: the watch ends, touching nothing.
    void Stop();

private:
    void Sentinel(pid_t watch, int standDown);

    std::thread sentinel_;
    int wake_ = -1;  // an eventfd: Stop() wakes the sentinel thread
};

}  // namespace cv::diskexport_detail
