#pragma once
// The disks of one export, found by file name (lookups) and by inode (I/O).
// Every disk gets an inode number that is never reused, so a handle opened on a
// removed disk keeps failing even when a disk of the same name comes back.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/diskexport/exported_disk.h"

namespace cv::diskexport_detail {

// A file name the export accepts: 1 to 255 bytes, no '/' or NUL, not "." or "..".
bool IsValidDiskName(const std::string& name);

class DiskTable {
public:
    // EINVAL for a bad name, a zero size or no backend; EEXIST for a taken name.
    std::error_code Add(const std::string& name, uint64_t size, bool read_only, std::shared_ptr<DiskBackend> backend);
    // Removes the disk from the table and returns it (null when unknown).
    std::shared_ptr<ExportedDisk> Take(const std::string& name);
    std::vector<std::shared_ptr<ExportedDisk>> TakeAll();

    std::shared_ptr<ExportedDisk> FindByName(const std::string& name) const;
    std::shared_ptr<ExportedDisk> FindByInode(fuse_ino_t inode) const;
    // In inode order, which is the order of creation.
    std::vector<std::shared_ptr<ExportedDisk>> List() const;

private:
    mutable std::mutex mutex_;
    fuse_ino_t next_inode_ = FUSE_ROOT_ID + 1;
    std::map<std::string, std::shared_ptr<ExportedDisk>> by_name_;
    std::map<fuse_ino_t, std::shared_ptr<ExportedDisk>> by_inode_;
};

}  // namespace cv::diskexport_detail
