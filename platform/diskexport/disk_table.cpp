/*
 * Keeps two maps over the same disks, one keyed by name for lookups and one by inode for I/O, both
 * under one mutex so they always change together. Add hands out inodes from a counter that only
 * grows, and Take and TakeAll remove from both maps at once. The finders return shared pointers,
 * so a disk outlives its removal while a caller still holds it.
 */
#include "platform/diskexport/disk_table.h"

namespace cv::diskexport_detail {

bool IsValidDiskName(const std::string& name) {
    // The string is built with length 2 so that it holds both '/' and a NUL; the plain literal
    // would stop at the NUL, and embedded NULs would pass.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::error_code DiskTable::Add(const std::string& name, uint64_t size, bool read_only,
                               std::shared_ptr<DiskBackend> backend) {
    // Checked before locking, since none of it depends on the table.
    if (!IsValidDiskName(name) || size == 0 || !backend) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::lock_guard lock(mutex_);
    // Only names can collide: inodes come from next_inode_, which is never reset.
    if (by_name_.contains(name)) {
        return std::make_error_code(std::errc::file_exists);
    }
    // The first disk gets FUSE_ROOT_ID + 1, so no disk shares the root directory's inode.
    auto disk = std::make_shared<ExportedDisk>(name, next_inode_++, size, read_only, std::move(backend));
    by_inode_.emplace(disk->Inode(), disk);
    by_name_.emplace(name, std::move(disk));
    return {};
}

std::shared_ptr<ExportedDisk> DiskTable::Take(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = by_name_.find(name);
    if (it == by_name_.end()) {
        return nullptr;
    }
    auto disk = std::move(it->second);
    by_name_.erase(it);
    by_inode_.erase(disk->Inode());
    return disk;
}

std::vector<std::shared_ptr<ExportedDisk>> DiskTable::TakeAll() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ExportedDisk>> all;
    for (auto& [inode, disk] : by_inode_) {
        // Moving out leaves null entries, which are cleared just below together with the name map.
        all.push_back(std::move(disk));
    }
    by_inode_.clear();
    by_name_.clear();
    return all;
}

std::shared_ptr<ExportedDisk> DiskTable::FindByName(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

std::shared_ptr<ExportedDisk> DiskTable::FindByInode(fuse_ino_t inode) const {
    std::lock_guard lock(mutex_);
    auto it = by_inode_.find(inode);
    return it == by_inode_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ExportedDisk>> DiskTable::List() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ExportedDisk>> all;
    for (const auto& [inode, disk] : by_inode_) {
        all.push_back(disk);
    }
    return all;
}

}  // namespace cv::diskexport_detail
