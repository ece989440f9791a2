#pragma once
// The driver host's mount manager, Linux side. A disk arrives as a file (its
// FUSE file); the manager binds a loop device to it and names the volume
// "\??\Volume{GUID}". Mount points are drive letters (the folder
// <drives>/X, default $CRYVANE_ROOT/media/cryvane/X) or existing empty
// folders of the requesting user's own; when the disk holds a file system
// that can be mounted, it is mounted (nosuid, nodev) on each of its mount
// points, else the disk stays a raw device. Mount points are held and
// mounted by descriptor (MountTarget), never looked up by path again.
// The volume operations are those a file system offers its volume: lock
// (unmount without force, refused while files are open), dismount (lazy
// unmount), unlock (mount again while a mount point exists) and flush (syncfs).
// Every call is safe from any thread.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/mountmgr/file_system_mount.h"
#include "platform/mountmgr/link_name.h"
#include "platform/mountmgr/loop_device.h"
#include "platform/mountmgr/mount_target.h"

namespace cv {

// The disk device's side: told of every name linked to or unlinked from it.
// Called without the manager's lock held.
class MountLinkListener {
public:
    virtual ~MountLinkListener() = default;
    virtual void LinkCreated(const std::string& link_name) = 0;
    virtual void LinkDeleted(const std::string& link_name) = 0;
};

struct VolumeInfo {
    std::string volume_name;           // "\??\Volume{...}"
    std::filesystem::path raw_device;  // "/dev/loopN"
    std::string file_system;           // "" when none was found
    bool read_only = false;
    VolumeOwner owner;
    std::vector<std::string> mount_points;          // link names, in creation order
    std::vector<std::filesystem::path> mounted_on;  // folders mounted now
    // Why the last mount of the file system failed.
    std::error_code mount_error;
};

class MountManager;

// A volume's raw device, its file system taken off every mount point for the
// one who holds this (a format): it stays off until the access ends, when the
// volume is probed afresh and mounted on the mount points it has then. While
// it lasts, the loop device stays bound to the volume's disk even if the
// volume is removed meanwhile, so a tool writing to it never reaches another
// disk. Move-only.
class RawVolumeAccess {
public:
    RawVolumeAccess() = default;
    RawVolumeAccess(RawVolumeAccess&& other) noexcept;
    RawVolumeAccess& operator=(RawVolumeAccess&& other) noexcept;
    RawVolumeAccess(const RawVolumeAccess&) = delete;
    RawVolumeAccess& operator=(const RawVolumeAccess&) = delete;
    ~RawVolumeAccess();  // End()

    // Mounts the volume again; its mount error, ENOENT when it went meanwhile.
    std::error_code End();
    bool active() const { return manager_ != nullptr; }
    const std::filesystem::path& device() const { return device_; }

private:
    friend class MountManager;
    MountManager* manager_ = nullptr;
    std::string device_name_;
    std::filesystem::path device_;
    UniqueFd hold_;
};

class MountManager {
public:
    // $CRYVANE_ROOT/media/cryvane.
    static std::filesystem::path DefaultDrivesFolder();

    explicit MountManager(std::filesystem::path drives_folder = DefaultDrivesFolder());
    ~MountManager();  // removes every volume as VolumeRemoval does
    MountManager(const MountManager&) = delete;
    MountManager& operator=(const MountManager&) = delete;

    // A new disk `device_name` whose contents are `disk_file`, mounted for
    // `owner`: attaches a loop device, looks for a file system, names the
    // volume and reports that name as created. EEXIST when the device is known.
    std::error_code VolumeArrival(const std::string& device_name, const std::filesystem::path& disk_file,
                                  bool read_only, MountLinkListener* listener, const VolumeOwner& owner = {});

    // Links `link_name` to the device and mounts its file system there (a
    // disk without a file system stays a raw device on it, to be formatted).
    // EINVAL for a bad name or another volume's name; EEXIST when the name is
    // in use; for a folder: ENOENT, ENOTDIR, ENOTEMPTY or EBUSY when it is not
    // an existing empty folder (a symbolic link to one is not), EACCES when
    // it is not `requester`'s own (root, 0, may name any); ENOENT for an
    // unknown device. A file system that is found but will not mount fails
    // it with the mount's error (EMEDIUMTYPE when the kernel can make nothing
    // of it, ENODEV when nothing mounts its type, EIO, ENOSPC ...), and no
    // link is made.
    std::error_code CreateMountPoint(const std::string& link_name, const std::string& device_name,
                                     uint32_t requester = 0);

    // Removes the link (lazily unmounting its folder) and reports it deleted.
    // A `requester` other than root (0) removes only the links made for it
    // (EACCES for others).
    std::error_code DeleteMountPoint(const std::string& link_name, const std::string& device_name,
                                     uint32_t requester = 0);

    // EBUSY while a file is open on the volume; then nothing changes.
    std::error_code Lock(const std::string& device_name);
    // Takes the file system off every mount point lazily; nothing mounts it
    // again (an unlock after it only ends the lock): the volume is going.
    std::error_code Dismount(const std::string& device_name);
    std::error_code Unlock(const std::string& device_name);
    std::error_code Flush(const std::string& device_name);

    // Takes the volume's file system off its mount points as Lock does and
    // hands out its raw device (RawVolumeAccess). EBUSY while a file is open
    // or another raw access lasts, EROFS for a read-only volume; then nothing
    // changes.
    std::error_code OpenRaw(const std::string& device_name, RawVolumeAccess& access);

    // Unmounts lazily what is left, removes the folders made for drive
    // letters and detaches the loop device. No listener is called.
    std::error_code VolumeRemoval(const std::string& device_name);

    std::optional<VolumeInfo> Query(const std::string& device_name) const;
    // A descriptor of the volume's raw device (for reading what it holds,
    // outside the manager's lock); ENOENT for an unknown device.
    std::error_code OpenDevice(const std::string& device_name, UniqueFd& device) const;
    // The user a drive-letter or folder link was made for (0: root or the
    // driver); nullopt when no volume has that link.
    std::optional<uint32_t> CreatorOf(const std::string& link_name) const;
    // The device a volume name, drive letter or folder link belongs to.
    std::optional<std::string> DeviceOfLink(const std::string& link_name) const;

    const std::filesystem::path& DrivesFolder() const { return drives_folder_; }

private:
    friend class RawVolumeAccess;
    struct MountPoint;
    struct Volume;
    using Notification = std::pair<MountLinkListener*, std::string>;

    Volume* Find(const std::string& device_name);
    const Volume* Find(const std::string& device_name) const;
    std::error_code PrepareTarget(const MountLink& link, uint32_t requester, MountPoint* point) const;
    static void MountOn(Volume& volume, MountPoint& point);
    static void MountAll(Volume& volume);
    // Unmounts every mount point without force and waits until a FUSE driver
    // that served them has ended: all or nothing.
    static std::error_code UnmountAll(Volume& volume);
    std::error_code EndRaw(const std::string& device_name);
    void RemoveVolume(Volume& volume);
    // Unmounts the point's mount lazily (open files never make it fail) and
    // removes the folder made for it.
    static void TakeDown(MountPoint& point);
    // Applies `operation` to the device's volume under the lock; ENOENT for
    // an unknown device.
    template <class Operation>
    std::error_code OnVolume(const std::string& device_name, Operation operation);
    // Parses the link name, finds the device's volume and applies `change`
    // under the lock; on success the volume's listener hears of the link.
    template <class Change>
    std::error_code ChangeLink(const std::string& link_name, const std::string& device_name, bool created,
                               Change change);

    const std::filesystem::path drives_folder_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Volume>> volumes_;
};

}  // namespace cv
