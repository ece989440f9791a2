#pragma once
// The driver host's disk folder: a FUSE file system (default
// $CRYVANE_ROOT/run/cryvane/disks) holding one regular file per disk device.
// Reads, writes and fsyncs of a file become requests to the disk's backend,
// answered asynchronously. Only the host's user (root) can reach the folder:
// it is mounted without allow_other, and the files are 0600 (0400 read-only)
// with default_permissions. Reads and writes bypass the page cache.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/diskexport/disk_backend.h"

struct fuse_session;

namespace cv {

namespace diskexport_detail {
class ConnectionWatch;
class DiskTable;
class SessionWorkers;
}  // namespace diskexport_detail

class DiskExport {
public:
    // RunDir()/"disks".
    static std::filesystem::path DefaultFolder();

    DiskExport();
    ~DiskExport();  // Stop()
    DiskExport(const DiskExport&) = delete;
    DiskExport& operator=(const DiskExport&) = delete;

    // Creates the folder when missing, mounts the file system there and starts
    // the threads that serve it, and the watch that aborts its connection
    // should this process die without Stop() (connection_watch.h). EALREADY
    // when already started. A stale mount left on the folder by a killed host
    // must be cleaned up first.
    std::error_code Start(const std::filesystem::path& folder = DefaultFolder());

    // Removes every disk (failing their requests), ends the threads, unmounts.
    // Anything still holding a disk file (a loop device) then gets I/O errors.
    void Stop();

    // A fixed-size file `name` (1 to 255 bytes, no '/'); EINVAL for a bad name,
    // zero size or no backend, EEXIST for a name in use.
    std::error_code AddDisk(const std::string& name, uint64_t size, bool read_only,
                            std::shared_ptr<DiskBackend> backend);

    // The file disappears; requests in flight fail with ENXIO and so does every
    // later request on a handle still open. When this returns, the backend is
    // no longer called. ENOENT for an unknown name.
    std::error_code RemoveDisk(const std::string& name);

    // Each disk that no read reached since the last call lets go of what it
    // read ahead: called now and then, so that an idle disk holds no data
    // buffers. Whether any disk let go of some.
    bool DropUnreadReadAhead();

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path DiskPath(const std::string& name) const { return folder_ / name; }

private:
    std::unique_ptr<diskexport_detail::DiskTable> table_;
    std::unique_ptr<diskexport_detail::SessionWorkers> workers_;
    std::unique_ptr<diskexport_detail::ConnectionWatch> watch_;
    fuse_session* session_ = nullptr;
    std::filesystem::path folder_;
};

}  // namespace cv
