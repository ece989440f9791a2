#pragma once
// The mount manager's link notifications for one disk device: each created or
// deleted drive letter or volume name becomes a symbolic link in the object
// namespace (so "\\.\X:" opens the disk) and an IOCTL_MOUNTDEV_LINK_CREATED
// or LINK_DELETED request to the device, as the mount manager sends them.
// Folder mount points are no names of the disk: the disk hears nothing of them.
#include <mutex>
#include <set>
#include <string>

#include "platform/kernel/device.h"
#include "platform/mountmgr/mount_manager.h"

namespace cvdrv {

class DiskLinkListener : public cv::MountLinkListener {
public:
    explicit DiskLinkListener(cv::kernel::Device& device) : device_(device) {}
    // Removes the symbolic links the volume still has (a volume removal
    // reports no deletions).
    ~DiskLinkListener() override;

    void LinkCreated(const std::string& link_name) override;
    void LinkDeleted(const std::string& link_name) override;

private:
    void Send(uint32_t code, const std::u16string& name);

    cv::kernel::Device& device_;
    std::mutex lock_;
    std::set<std::u16string> links_;
};

}  // namespace cvdrv
