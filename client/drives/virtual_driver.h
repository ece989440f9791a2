#pragma once
// CVirtualDriver: the program's one object for everything that touches
// mounted volumes. It keeps a VirtualDrive record per driver slot, mounts
// images and partitions through the mount library, creates, mounts and
// formats new images, dismounts one volume, a mount point or everything
// (asking the user about volumes in use when wanted), lists the mounted
// volumes with their sizes and labels, and gives back the room of the free
// clusters of an NTFS image (CompressToSparse).
//
// One lock serialises the work on the slot table, the driver and formats of
// all threads (the UI, the creation and partition workers, the idle timeout,
// the token-removal watcher). It is held only around those steps: never
// while the user is asked, while progress is reported, nor while a new
// image is written, so any thread may dismount meanwhile.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/drives/image_create_request.h"
#include "client/drives/virtual_drive.h"
#include "client/mount/mount_request.h"
#include "volume/imagefile/image_progress.h"

namespace cv::volume {

// The slot number that asks UnmountWithQuestion for every disk.
inline constexpr int kAllSlots = 255;

class CVirtualDriver {
public:
    CVirtualDriver();
    virtual ~CVirtualDriver();
    CVirtualDriver(const CVirtualDriver&) = delete;
    CVirtualDriver& operator=(const CVirtualDriver&) = delete;

    // Mounts the image or partition the request names on its slot (a letter),
    // or on its folder when the slot is -1; `slot`, when not null, receives
    // the slot used. The request's key is key material built from its key
    // sources for an image, a decrypted partition key packet for a partition.
    int Mount(const MountRequest& request, int* slot = nullptr);
    // Creates the image the request describes with the key material built
    // from its key sources, mounts it on `slot` (a letter's; -1: the highest
    // free letter from Z: to D:, which `slot` then gets) and formats it.
    // `progress` hears of the fill (phase 1) and the format (phase 2); a
    // false answer cancels, and the new file is deleted.
    int Create(const ImageCreateRequest& request, const KeyMaterial& key, const ImageProgress& progress, int& slot);
    // 0, 17 (files are open: a soft dismount refused), 2, or 19 for a slot
    // outside 0 to 63.
    int Unmount(int slot, bool soft);
    // 22 when no slot has that mount point.
    int UnmountMountPoint(const char* mountPoint, bool soft);
    int UnmountAll(bool soft);
    // Dismounts one slot or every slot (kAllSlots), asking about each disk in
    // use. True when every disk was dismounted or left by the user's choice.
    bool UnmountWithQuestion(void* owner, int slot, bool mode);
    bool UnmountMountPointWithQuestion(void* owner, const char* mountPoint, bool mode);

    std::vector<VirtualDrive> GetMountedImages();
    // Whether a mounted disk holds this image file (the same file, however
    // named) or partition.
    bool IsImageMounted(const char* path);
    int GetImageInfo(int slot, VirtualDrive* record);
    int CompressToSparse(int slot);
    // Bit n: the letter 'A' + n holds one of this driver's disks.
    uint32_t GetMountedDrivesMask();
    // The slot whose mount point is `text`; throws DriveError (22, the folder
    // is not mounted) when none is.
    int FindSlotByMountPoint(const char* text);

    // The question asked about disks in use (null: none can be asked, which
    // cancels). It must outlive its installation.
    void SetUnmountQuestion(UnmountQuestion* question);

private:
    int DoMount(const MountRequest& request, int* slot);
    int DoCreate(const ImageCreateRequest& request, const KeyMaterial& key, const ImageProgress& progress, int& slot);
    // The mounted record of the slot, refreshed from the driver; false when
    // the driver does not describe it to this user.
    bool RefreshSlot(int slot, uint64_t map, VirtualDrive& out);
    // FindSlotByMountPoint's slot: 0, or its error (22), logged.
    int SlotOfMountPoint(const char* text, int& slot);
    // One question about the slot's disk in use, asked without the lock; its
    // answer, or kUnmountSkip when the disk went meanwhile.
    int AskAbout(void* owner, int mode, int slot);

    std::recursive_mutex lock_;
    std::vector<VirtualDrive> drives_;     // one per slot, under lock_
    UnmountQuestion* question_ = nullptr;  // under lock_
};

// The program's one facade.
CVirtualDriver& VirtualDriver();

// The mount point of every slot ("X:", a folder, or empty for a free slot or
// one that is not this user's to describe).
std::array<std::string, 64> GetMountPointNames();
std::string GetSlotMountPointName(int slot);
// 0, or 6 when the slot holds no disk this user may describe; the library's
// status when the mount map cannot be read.
int GetSlotMountPoint(MountPoint* out, int slot);
bool IsSlotInMap(int slot, uint64_t map);

}  // namespace cv::volume
