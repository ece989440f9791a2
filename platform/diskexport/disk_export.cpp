/*
 * Serves exported disks as files in a FUSE-mounted folder. Start creates the folder, builds a
 * session over the disk-file operations with the disk table as user data, and mounts it. It then
 * starts the worker threads and finally the connection watch; any failure after the mount goes
 * through Stop. Stop retires every disk, stops the workers, unmounts and destroys the session,
 * then stops the watch. AddDisk and RemoveDisk go to the table.
 */
#include "platform/diskexport/disk_export.h"

#include <cerrno>
#include <string>

#include "platform/base/state_root.h"
#include "platform/diskexport/connection_watch.h"
#include "platform/diskexport/disk_table.h"
#include "platform/diskexport/fuse_disk_operations.h"
#include "platform/diskexport/session_workers.h"

namespace cv {
namespace {

// One per processor of a typical machine: the pieces of a long transfer are
// read off the FUSE device and sent to the service side by side.
constexpr unsigned kWorkerThreads = 8;

// errno is cleared before each libfuse call, so 0 means the failure set no errno and the fallback
// is reported instead.
std::error_code ErrnoOr(int fallback) { return std::error_code(errno != 0 ? errno : fallback, std::system_category()); }

}  // namespace

std::filesystem::path DiskExport::DefaultFolder() { return RunDir() / "disks"; }

DiskExport::DiskExport()
    : table_(std::make_unique<diskexport_detail::DiskTable>()),
      workers_(std::make_unique<diskexport_detail::SessionWorkers>()),
      watch_(std::make_unique<diskexport_detail::ConnectionWatch>()) {}

DiskExport::~DiskExport() { Stop(); }

std::error_code DiskExport::Start(const std::filesystem::path& folder) {
    // A non-null session means Start already succeeded; a second call fails without touching the
    // mount.
    if (session_ != nullptr) {
        return std::make_error_code(std::errc::connection_already_in_progress);
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return ec;
    }
    // max_read caps each read request at kMaxTransfer bytes. default_permissions has the kernel
    // check file permission bits itself.
    const std::string options = "default_permissions,fsname=cryvane,subtype=cryvane-disks,max_read=" +
                                std::to_string(diskexport_detail::kMaxTransfer);
    const char* argv[] = {"cvdrv", "-o", options.c_str()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    const auto& ops = diskexport_detail::DiskFileOperations();
    errno = 0;
    fuse_session* session = fuse_session_new(&args, &ops, sizeof(ops), table_.get());
    fuse_opt_free_args(&args);
    if (session == nullptr) {
        return ErrnoOr(EINVAL);
    }
    errno = 0;
    if (fuse_session_mount(session, folder.c_str()) != 0) {
        const std::error_code mount_error = ErrnoOr(EIO);
        fuse_session_destroy(session);
        return mount_error;
    }
    // session_ and folder_ are set before the workers start, so a failing step can call Stop to
    // undo the mount.
    session_ = session;
    folder_ = folder;
    if (auto error = workers_->Start(session_, kWorkerThreads)) {
        Stop();
        return error;
    }
    // Once the folder is served: the watch opens its root.
    if (auto error = watch_->Start(folder)) {
        // Stop also stops the watch, which returns at once here because the watch's own Start left
        // no sentinel thread.
        Stop();
        return error;
    }
    return {};
}

void DiskExport::Stop() {
    if (session_ == nullptr) {
        return;
    }
    // Every disk leaves the table and is retired before the workers stop and the session goes.
    for (const auto& disk : table_->TakeAll()) {
        disk->Retire();
    }
    workers_->Stop();
    // Destroying the session closes /dev/fuse, which aborts the connection:
    // whatever still holds a disk file gets errors instead of hanging.
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
    session_ = nullptr;
    // The watch covers the whole teardown. Its Stop then has the watch process end without
    // touching the mount.
    watch_->Stop();
}

std::error_code DiskExport::AddDisk(const std::string& name, uint64_t size, bool read_only,
                                    std::shared_ptr<DiskBackend> backend) {
    return table_->Add(name, size, read_only, std::move(backend));
}

std::error_code DiskExport::RemoveDisk(const std::string& name) {
    // Take removes the disk from the table; a null result means no disk had that name.
    auto disk = table_->Take(name);
    if (!disk) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    disk->Retire();
    return {};
}

bool DiskExport::DropUnreadReadAhead() {
    bool dropped = false;
    for (const auto& disk : table_->List()) {
        // The call comes before || so that every disk is asked even after one returned true.
        dropped = disk->DropUnreadReadAhead() || dropped;
    }
    return dropped;
}

}  // namespace cv
