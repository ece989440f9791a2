/*
 * Keeps one record per arrived disk, with its loop device, probed file system, flags and mount
 * points, in a map keyed by device name and guarded by one mutex. Public calls take the lock
 * through OnVolume or ChangeLink, change the record, and leave listener callbacks until after the
 * lock is released. MountAll, MountOn, UnmountAll and TakeDown do the mounting work and expect the
 * lock to be held already. A raw access turns off mounting until EndRaw clears the flag and
 * MountAll re-probes and remounts.
 */
#include "platform/mountmgr/mount_manager.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/mountmgr/device_holders.h"
#include "platform/mountmgr/file_system_mount.h"
#include "platform/mountmgr/volume_name.h"
#include "platform/volumes/drive_letters.h"

namespace cv {

// One link of a volume: the name it was made under, its parsed form, and the descriptor-held
// folder its mount is attached to.
struct MountManager::MountPoint {
    std::string link_name;
    MountLink link;
    MountTarget target;
    uint32_t creator = 0;  // who asked for the link (0: root or the driver itself)
    bool mounted() const { return target.attached(); }
};

// A volume name link is only a flag here, with no mount point behind it; it counts as linked from
// arrival on.
struct MountManager::Volume {
    std::string volume_name;
    bool volume_name_linked = true;
    bool read_only = false;
    VolumeOwner owner;
    // Set by lock and dismount: the file system stays off until unlock.
    bool held_off = false;
    // A raw access lasts: nothing mounts the file system until it ends.
    bool raw_access = false;
    // Set by dismount: the volume is on its way out and mounts nothing again.
    bool dismounted = false;
    std::string file_system;
    // Left as the last MountOn result; MountAll clears it only when it probes again.
    std::error_code mount_error;
    LoopDevice loop;
    // Copied into each Notification and called after the lock is released; null means nobody is
    // told.
    MountLinkListener* listener = nullptr;
    std::vector<MountPoint> points;
};

namespace {

// How long an unmount waits for the FUSE driver to write back and end; it
// takes far less unless it hangs.
constexpr std::chrono::seconds kFuseDriverEndLimit{30};

std::error_code Errno(int error) { return std::error_code(error, std::system_category()); }

// Links of different kinds never match, so a drive letter and a folder that is that drive's folder
// count as distinct.
bool SameLink(const MountLink& a, const MountLink& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case MountLink::Kind::DriveLetter: return a.letter == b.letter;
        case MountLink::Kind::VolumeName: return a.volume_name == b.volume_name;
        case MountLink::Kind::Folder: break;
    }
    // Folder links compare paths lexically, with no lookup on disk.
    return a.folder == b.folder;
}

// What a refused mount of a volume's file system reports: EINVAL from the
// kernel means it found nothing it can mount there.
std::error_code MountPointFailure(std::error_code mount_error) {
    return mount_error == std::errc::invalid_argument ? Errno(EMEDIUMTYPE) : mount_error;
}

// An empty optional means the locked step failed and nothing should be reported.
void Notify(const std::optional<std::pair<MountLinkListener*, std::string>>& note, bool created) {
    if (!note || note->first == nullptr) {
        return;
    }
    if (created) {
        note->first->LinkCreated(note->second);
    } else {
        note->first->LinkDeleted(note->second);
    }
}

}  // namespace

std::filesystem::path MountManager::DefaultDrivesFolder() { return cv::DrivesFolder(); }

// Canonicalised once, so drive-letter folders made under it all share one spelling of the path.
MountManager::MountManager(std::filesystem::path drives_folder)
    : drives_folder_(std::filesystem::weakly_canonical(drives_folder)) {}

// Tears down every volume as VolumeRemoval does but sends no listener notice; the map itself is
// emptied when the members are destroyed.
MountManager::~MountManager() {
    std::lock_guard lock(mutex_);
    for (auto& [name, volume] : volumes_) {
        RemoveVolume(*volume);
    }
}

MountManager::Volume* MountManager::Find(const std::string& device_name) {
    auto it = volumes_.find(device_name);
    return it == volumes_.end() ? nullptr : it->second.get();
}

const MountManager::Volume* MountManager::Find(const std::string& device_name) const {
    auto it = volumes_.find(device_name);
    return it == volumes_.end() ? nullptr : it->second.get();
}

std::error_code MountManager::VolumeArrival(const std::string& device_name, const std::filesystem::path& disk_file,
                                            bool read_only, MountLinkListener* listener, const VolumeOwner& owner) {
    if (device_name.empty()) {
        return Errno(EINVAL);
    }
    // Filled inside the locked block and fired after it, so a listener that calls back into the
    // manager cannot deadlock on the mutex.
    std::optional<Notification> note;
    {
        std::lock_guard lock(mutex_);
        if (Find(device_name) != nullptr) {
            return Errno(EEXIST);
        }
        auto volume = std::make_unique<Volume>();
        // If the attach fails, the new Volume is destroyed here and the map is not touched.
        if (auto error = LoopDevice::Attach(disk_file, read_only, &volume->loop)) {
            return error;
        }
        volume->read_only = read_only;
        volume->owner = owner;
        volume->listener = listener;
        volume->volume_name = NewVolumeName();
        // An empty result means no file system was found; the volume then stays a raw device on
        // its mount points.
        volume->file_system = ProbeFileSystem(volume->loop.Path());
        note.emplace(listener, volume->volume_name);
        volumes_.emplace(device_name, std::move(volume));
    }
    Notify(note, true);
    return {};
}

// A folder link opens the caller's folder, checked against `requester`; a drive letter instead
// gets a folder named by that letter in drives_folder_, e.g. 'E' gives <drives>/E, with the drives
// folder created first if needed.
std::error_code MountManager::PrepareTarget(const MountLink& link, uint32_t requester, MountPoint* point) const {
    if (link.kind == MountLink::Kind::Folder) {
        return MountTarget::OpenFolder(link.folder, requester, point->target);
    }
    std::error_code ec;
    std::filesystem::create_directories(drives_folder_, ec);
    if (ec) {
        return ec;
    }
    return MountTarget::MakeFolder(drives_folder_, std::string(1, link.letter), point->target);
}

void MountManager::MountOn(Volume& volume, MountPoint& point) {
    UniqueFd mount;
    // One file system per volume, shown on each of its mount points: a FUSE
    // driver holds its device alone and serves a single mount.
    const auto mounted =
        std::find_if(volume.points.begin(), volume.points.end(), [](const MountPoint& p) { return p.mounted(); });
    // If another point already carries the file system, its mount is cloned; only the first point
    // gets a fresh mount from the loop device, so every point shows the same file system.
    volume.mount_error = mounted != volume.points.end() ? mounted->target.Clone(mount)
                                                        : DetachedMount(volume.loop.Path(), volume.file_system,
                                                                        volume.read_only, volume.owner, mount);
    // The error is stored on the volume, so callers read volume.mount_error rather than a return
    // value.
    if (!volume.mount_error) {
        volume.mount_error = point.target.Attach(mount);
    }
}

// Does nothing while the volume is locked, in raw access, dismounted, or has no points.
void MountManager::MountAll(Volume& volume) {
    if (volume.held_off || volume.raw_access || volume.dismounted || volume.points.empty()) {
        return;
    }
    // The probe runs again only when nothing is mounted; while some point is mounted, the known
    // type is reused.
    if (std::none_of(volume.points.begin(), volume.points.end(), [](const MountPoint& p) { return p.mounted(); })) {
        // The disk may have been formatted through its raw device meanwhile.
        volume.loop.DropCache();
        volume.file_system = ProbeFileSystem(volume.loop.Path());
        volume.mount_error.clear();
    }
    // No file system: the points stay plain folders and mount_error stays clear, so a raw-device
    // mount point does not fail.
    if (volume.file_system.empty()) {
        return;
    }
    for (auto& point : volume.points) {
        if (!point.mounted()) {
            MountOn(volume, point);
        }
    }
}

// Parsing comes before the lock; a bad name fails before any volume is looked up.
template <class Change>
std::error_code MountManager::ChangeLink(const std::string& link_name, const std::string& device_name, bool created,
                                         Change change) {
    MountLink link;
    if (auto error = ParseLinkName(link_name, &link)) {
        return error;
    }
    std::optional<Notification> note;
    {
        std::lock_guard lock(mutex_);
        Volume* volume = Find(device_name);
        if (volume == nullptr) {
            return Errno(ENOENT);
        }
        if (auto error = change(*volume, link)) {
            return error;
        }
        // The notice carries the link name exactly as the caller gave it, not a normalised form.
        note.emplace(volume->listener, link_name);
    }
    Notify(note, created);
    return {};
}

std::error_code MountManager::CreateMountPoint(const std::string& link_name, const std::string& device_name,
                                               uint32_t requester) {
    return ChangeLink(link_name, device_name, true, [&](Volume& volume, const MountLink& link) -> std::error_code {
        // A volume name link may only be this volume's own name, and it just sets the flag:
        // nothing is mounted for it.
        if (link.kind == MountLink::Kind::VolumeName) {
            if (link.volume_name != volume.volume_name) {
                return Errno(EINVAL);
            }
            if (volume.volume_name_linked) {
                return Errno(EEXIST);
            }
            volume.volume_name_linked = true;
            return {};
        }
        // The duplicate check runs across every volume, so a drive letter or folder is taken at
        // most once in the whole manager.
        for (const auto& [name, other] : volumes_) {
            for (const auto& point : other->points) {
                if (SameLink(point.link, link)) {
                    return Errno(EEXIST);
                }
            }
        }
        // The requester is stored as the creator; DeleteMountPoint and CreatorOf read it later.
        MountPoint point{link_name, link, {}, requester};
        if (auto error = PrepareTarget(link, requester, &point)) {
            return error;
        }
        volume.points.push_back(std::move(point));
        // The point is pushed before MountAll, so the mount loop treats it like any other
        // unmounted point.
        MountAll(volume);
        if (volume.mount_error) {
            // A file system that is there but will not mount fails the mount
            // point: no folder may look mounted and be empty.
            TakeDown(volume.points.back());
            volume.points.pop_back();
            return MountPointFailure(volume.mount_error);
        }
        return {};
    });
}

std::error_code MountManager::DeleteMountPoint(const std::string& link_name, const std::string& device_name,
                                               uint32_t requester) {
    return ChangeLink(link_name, device_name, false, [&](Volume& volume, const MountLink& link) -> std::error_code {
        if (link.kind == MountLink::Kind::VolumeName) {
            // Deleting an unlinked name, or another volume's name, is ENOENT.
            if (link.volume_name != volume.volume_name || !volume.volume_name_linked) {
                return Errno(ENOENT);
            }
            volume.volume_name_linked = false;
            return {};
        }
        auto it = std::find_if(volume.points.begin(), volume.points.end(),
                               [&](const MountPoint& p) { return SameLink(p.link, link); });
        if (it == volume.points.end()) {
            return Errno(ENOENT);
        }
        // Root, or the driver with requester 0, may delete any point; any other caller may delete
        // only its own.
        if (requester != 0 && it->creator != requester) {
            return Errno(EACCES);
        }
        // The detach is lazy, so open files on the mount never make the delete fail.
        TakeDown(*it);
        volume.points.erase(it);
        return {};
    });
}

// The lock is held for the whole operation, so an operation must not call back into a public
// method that locks.
template <class Operation>
std::error_code MountManager::OnVolume(const std::string& device_name, Operation operation) {
    std::lock_guard lock(mutex_);
    Volume* volume = Find(device_name);
    return volume == nullptr ? Errno(ENOENT) : operation(*volume);
}

std::error_code MountManager::UnmountAll(Volume& volume) {
    // Found while they still serve the volume: afterwards they have let go
    // of the file system but may still write to the device.
    DeviceHolders drivers = DeviceHolders::FuseDriversOf(volume.loop.Path());
    // Pointers into volume.points stay valid because the vector is not resized during the loop.
    std::vector<MountPoint*> unmounted;
    // All or nothing: what was taken down comes back.
    const auto undo = [&](std::error_code error) {
        for (MountPoint* done : unmounted) {
            MountOn(volume, *done);
        }
        return error;
    };
    for (auto& point : volume.points) {
        if (!point.mounted()) {
            continue;
        }
        // A non-lazy detach fails while files are open on the mount; only the points done so far
        // are remounted.
        if (const std::error_code error = point.target.Detach(false)) {
            return undo(error);
        }
        unmounted.push_back(&point);
    }
    // After 30 seconds with a driver still running, the call gives up with EBUSY and remounts
    // everything.
    if (!drivers.AwaitEnd(kFuseDriverEndLimit)) {
        return undo(Errno(EBUSY));
    }
    return {};
}

std::error_code MountManager::Lock(const std::string& device_name) {
    return OnVolume(device_name, [](Volume& volume) -> std::error_code {
        if (const std::error_code error = UnmountAll(volume)) {
            return error;
        }
        // Set only after every point is off; a failed unmount leaves the volume unlocked.
        volume.held_off = true;
        return {};
    });
}

std::error_code MountManager::OpenRaw(const std::string& device_name, RawVolumeAccess& access) {
    // Any earlier access is ended before OnVolume takes the mutex, because End calls EndRaw, which
    // locks the same non-recursive mutex.
    access.End();
    const std::error_code error = OnVolume(device_name, [&](Volume& volume) -> std::error_code {
        if (volume.read_only) {
            return Errno(EROFS);
        }
        if (volume.raw_access) {
            return Errno(EBUSY);
        }
        // The descriptor is duplicated before unmounting, so a failed dup returns early with
        // nothing changed; the duplicate keeps the loop device bound while the access lasts.
        UniqueFd hold(::fcntl(volume.loop.Fd(), F_DUPFD_CLOEXEC, 0));
        if (!hold.valid()) {
            return Errno(errno);
        }
        // On failure `hold` closes here and raw_access stays false.
        if (const std::error_code unmounted = UnmountAll(volume)) {
            return unmounted;
        }
        volume.raw_access = true;
        access.hold_ = std::move(hold);
        access.device_ = volume.loop.Path();
        return {};
    });
    // manager_ is set only on success, so a failed OpenRaw leaves `access` inactive and its
    // destructor calls nothing.
    if (!error) {
        access.manager_ = this;
        access.device_name_ = device_name;
    }
    return error;
}

// With nothing mounted after a raw access, MountAll probes again, so a format done through the raw
// device is picked up.
std::error_code MountManager::EndRaw(const std::string& device_name) {
    return OnVolume(device_name, [](Volume& volume) -> std::error_code {
        volume.raw_access = false;
        MountAll(volume);
        return volume.mount_error;
    });
}

std::error_code MountManager::Dismount(const std::string& device_name) {
    return OnVolume(device_name, [](Volume& volume) -> std::error_code {
        for (auto& point : volume.points) {
            // Detach errors are ignored here: a lazy unmount does not wait for open files.
            point.target.Detach(true);
        }
        volume.held_off = true;
        // Unlock clears held_off but not this flag, so MountAll keeps returning early for a
        // dismounted volume.
        volume.dismounted = true;
        return {};
    });
}

std::error_code MountManager::Unlock(const std::string& device_name) {
    return OnVolume(device_name, [](Volume& volume) -> std::error_code {
        // A volume that was never locked is unaffected; MountAll only mounts points not already
        // mounted.
        volume.held_off = false;
        MountAll(volume);
        return {};
    });
}

std::error_code MountManager::Flush(const std::string& device_name) {
    // What to flush is found under the lock; the flush itself waits on the
    // disk's road, and the other volumes must not wait behind it.
    UniqueFd fd;
    bool file_system = false;
    const std::error_code found = OnVolume(device_name, [&](Volume& volume) -> std::error_code {
        auto mounted =
            std::find_if(volume.points.begin(), volume.points.end(), [](const MountPoint& p) { return p.mounted(); });
        file_system = mounted != volume.points.end();
        if (file_system) return mounted->target.OpenMountRoot(fd);
        // Unmounted: the device's cached blocks and its file.
        fd.Reset(::fcntl(volume.loop.Fd(), F_DUPFD_CLOEXEC, 0));
        return fd.valid() ? std::error_code() : Errno(errno);
    });
    if (found) {
        return found;
    }
    // A mounted volume is flushed through syncfs on its mount root; an unmounted one through fsync
    // on the loop device's descriptor.
    const int result = file_system ? ::syncfs(fd.get()) : ::fsync(fd.get());
    return result == 0 ? std::error_code() : Errno(errno);
}

// The lazy detach comes first, so the folder is removed only once nothing is mounted on it.
void MountManager::TakeDown(MountPoint& point) {
    point.target.Detach(true);
    point.target.RemoveMadeFolder();
}

// Points are taken down before the loop device is detached; a mount still in use keeps the device
// until it ends.
void MountManager::RemoveVolume(Volume& volume) {
    for (auto& point : volume.points) {
        TakeDown(point);
    }
    volume.points.clear();
    volume.loop.Detach();
}

std::error_code MountManager::VolumeRemoval(const std::string& device_name) {
    std::lock_guard lock(mutex_);
    auto it = volumes_.find(device_name);
    if (it == volumes_.end()) {
        return Errno(ENOENT);
    }
    RemoveVolume(*it->second);
    // Erasing destroys the Volume and its LoopDevice, whose destructor detaches again after the
    // explicit Detach above.
    volumes_.erase(it);
    return {};
}

std::optional<VolumeInfo> MountManager::Query(const std::string& device_name) const {
    std::lock_guard lock(mutex_);
    const Volume* volume = Find(device_name);
    if (volume == nullptr) {
        return std::nullopt;
    }
    // Fields in VolumeInfo order; the two empty lists are filled by the loop below, in point
    // creation order.
    VolumeInfo info{
        volume->volume_name, volume->loop.Path(), volume->file_system, volume->read_only, volume->owner, {}, {},
        volume->mount_error};
    for (const auto& point : volume->points) {
        info.mount_points.push_back(point.link_name);
        if (point.mounted()) {
            info.mounted_on.push_back(point.target.path());
        }
    }
    return info;
}

std::optional<std::string> MountManager::DeviceOfLink(const std::string& link_name) const {
    MountLink link;
    if (ParseLinkName(link_name, &link)) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [name, volume] : volumes_) {
        // A volume name matches against the volume's own name, checked before its points.
        if (link.kind == MountLink::Kind::VolumeName && volume->volume_name == link.volume_name) {
            return name;
        }
        for (const auto& point : volume->points) {
            if (SameLink(point.link, link)) {
                return name;
            }
        }
    }
    return std::nullopt;
}

std::error_code MountManager::OpenDevice(const std::string& device_name, UniqueFd& device) const {
    std::lock_guard lock(mutex_);
    const Volume* volume = Find(device_name);
    if (volume == nullptr) {
        return Errno(ENOENT);
    }
    device.Reset(::fcntl(volume->loop.Fd(), F_DUPFD_CLOEXEC, 0));
    return device.valid() ? std::error_code() : Errno(errno);
}

std::optional<uint32_t> MountManager::CreatorOf(const std::string& link_name) const {
    MountLink link;
    // Volume name links have no creator, so they give nullopt just like an unparsable name.
    if (ParseLinkName(link_name, &link) || link.kind == MountLink::Kind::VolumeName) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [name, volume] : volumes_) {
        for (const auto& point : volume->points) {
            if (SameLink(point.link, link)) {
                return point.creator;
            }
        }
    }
    return std::nullopt;
}

// The moved-from object gets a null manager, so its destructor's End does nothing.
RawVolumeAccess::RawVolumeAccess(RawVolumeAccess&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr)),
      device_name_(std::move(other.device_name_)),
      device_(std::move(other.device_)),
      hold_(std::move(other.hold_)) {}

RawVolumeAccess& RawVolumeAccess::operator=(RawVolumeAccess&& other) noexcept {
    if (this != &other) {
        // Any access this object holds ends first, which remounts that volume, before the other's
        // access is taken over.
        End();
        manager_ = std::exchange(other.manager_, nullptr);
        device_name_ = std::move(other.device_name_);
        device_ = std::move(other.device_);
        hold_ = std::move(other.hold_);
    }
    return *this;
}

RawVolumeAccess::~RawVolumeAccess() { End(); }

std::error_code RawVolumeAccess::End() {
    if (manager_ == nullptr) {
        return {};
    }
    // manager_ is cleared before EndRaw runs, so a second End or the destructor returns at once.
    const std::error_code error = std::exchange(manager_, nullptr)->EndRaw(device_name_);
    // The held descriptor is released only after the volume has been remounted, keeping the loop
    // device bound until then.
    hold_.Reset();
    return error;
}

}  // namespace cv
