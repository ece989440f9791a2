// Giving back the room of the clusters an NTFS image's file system does not
// use. The volume is locked first (unmounted without force, so it is never
// forced while in use), its cluster bitmap read while locked, the disk
// dismounted, and only then are the free runs punched out of the image file:
// the mount service holds no disk of it any more, and at the next mount the
// holes read as zeros, as a never-written part of a sparse image does (the
// image's record of what it held forgets them first).
// Holes cover whole blocks of the file system beneath only; the bytes of a
// free run that share a block with used data stay as they were.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "client/drives/virtual_driver.h"
#include "volume/heldrecord/held_record.h"
#include "volume/heldrecord/held_record_file.h"
#include "volume/helpers/program_context.h"
#include "client/mount/mount_library.h"
#include "client/mount/volume_mount_points.h"
#include "client/partition/partition_names.h"

namespace cv::volume {
namespace {

struct FileRange {
    uint64_t begin;
    uint64_t end;
};

// The runs of whole bitmap bytes of free clusters (never one at cluster 0,
// the boot sector's), as ranges of the file narrowed to whole blocks of
// `block` bytes.
std::vector<FileRange> FreeRuns(const std::vector<uint8_t>& bitmap, uint64_t clusterSize, uint64_t headerLength,
                                uint64_t block) {
    std::vector<FileRange> runs;
    bool opened = false;
    uint64_t runStart = 0;
    // A sentinel byte of used clusters closes the last run.
    for (size_t index = 0; index <= bitmap.size(); ++index) {
        const uint8_t bits = index < bitmap.size() ? bitmap[index] : 0xFF;
        if (bits == 0) {
            if (!opened && index != 0) {
                opened = true;
                runStart = uint64_t{index} * 8;
            }
            continue;
        }
        if (!opened) continue;
        opened = false;
        const uint64_t begin = headerLength + runStart * clusterSize;
        const uint64_t end = headerLength + uint64_t{index} * 8 * clusterSize;
        CV_LOG(ProgramLogger(), "Freeing chunk 0x%016llX...0x%016llX\n", static_cast<unsigned long long>(begin),
               static_cast<unsigned long long>(end));
        const uint64_t first = (begin + block - 1) / block * block;
        const uint64_t last = end / block * block;
        if (first < last) runs.push_back({first, last});
    }
    return runs;
}

// The image's records of what it held forget the runs before they are
// punched: holes there are the image's own, not data it lost. The record
// file's bits are on the disk before the first hole is.
int ForgetRuns(int fd, const std::vector<FileRange>& runs) {
    HeldRecord record;
    if (ReadHeldRecord(fd, record) == RecordRead::kFound) {
        for (const FileRange& run : runs) record.Forget(run.begin, run.end);
        if (!WriteHeldRecord(fd, record)) {
            CV_LOG(ProgramLogger(), "Cannot update the image's record of what it held: %d\n", errno);
            return kDriveSystemError;
        }
    }
    UniqueFd file;
    HeldRecordHead head;
    if (OpenHeldRecordFile(fd, true, false, file) != win32::kSuccess ||
        ReadHeldRecordHead(file.get(), head) != RecordRead::kFound) {
        return kDriveOk;
    }
    for (const FileRange& run : runs) {
        if (!ForgetInHeldRecordFile(file.get(), head, run.begin, run.end)) {
            CV_LOG(ProgramLogger(), "Cannot update the image's record file: %d\n", errno);
            return kDriveSystemError;
        }
    }
    if (::fdatasync(file.get()) == 0) return kDriveOk;
    CV_LOG(ProgramLogger(), "Cannot update the image's record file: %d\n", errno);
    return kDriveSystemError;
}

// Punches the runs out of the file; 0, or the failure.
int PunchRuns(int fd, const std::vector<FileRange>& runs) {
    bool punchedAny = false;
    for (const FileRange& run : runs) {
        if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(run.begin),
                        static_cast<off_t>(run.end - run.begin)) != 0) {
            if (!punchedAny && errno == EOPNOTSUPP) {
                CV_LOG(ProgramLogger(), "Failed to mark file as sparse-file\n");
            } else {
                CV_LOG(ProgramLogger(), "Sparsing failed: DeviceIOControl failed for range 0x%016llX...0x%016llX\n",
                       static_cast<unsigned long long>(run.begin), static_cast<unsigned long long>(run.end));
            }
            return kDriveSystemError;
        }
        punchedAny = true;
    }
    return kDriveOk;
}

}  // namespace

int CVirtualDriver::CompressToSparse(int slot) {
    CV_LOG(ProgramLogger(), "VirtualDriver is compressing image to sparse, drive index=%d (Letter %c:)\n", slot,
           SlotLetterCode(slot));
    if (slot < 0 || slot >= kDriverSlots) {
        CV_LOG(ProgramLogger(), "Invalid drive index\n");
        return kDriveInvalidParameter;
    }
    uint64_t map = 0;
    if (const int error = CVGetCvdrvMountMap(&map); error != kMountOk) {
        CV_LOG(ProgramLogger(), "Cannot get mounted images, err=%u\n", unsigned(error));
        return kDriveDriverError;
    }
    const std::vector<VirtualDrive> mounted = GetMountedImages();
    const auto found =
        std::find_if(mounted.begin(), mounted.end(), [slot](const VirtualDrive& d) { return d.Slot == slot; });
    if (found == mounted.end()) {
        CV_LOG(ProgramLogger(), "Failed to get mounted image filename\n");
        return kDriveDriverError;
    }
    const VirtualDrive& drive = *found;
    CV_LOG(ProgramLogger(), "Real filename for that image: <%s>\n", drive.ImagePath.c_str());
    if (IsVolumeGuidName(drive.ImagePath)) {
        CV_LOG(ProgramLogger(), "Selected drive is CV partition, cannot sparse\n");
        return kDriveUnsupported;
    }
    if (drive.HeaderLength == 0) {
        CV_LOG(ProgramLogger(), "Failed to obtain header size\n");
        return kDriveDriverError;
    }
    CV_LOG(ProgramLogger(), "Header size: %d\n", int(drive.HeaderLength));
    VolumeInformation information;
    if (GetVolumeInformation(drive.MountFolder.c_str(), information) != win32::kSuccess ||
        information.fileSystem != "NTFS") {
        CV_LOG(ProgramLogger(), "Selected drive file system is not NTFS, cannot continue\n");
        return kDriveUnsupported;
    }

    std::vector<uint8_t> bitmap;
    uint64_t clusterSize = 0;
    {
        std::lock_guard held(lock_);
        VolumeBitmapLock lock;
        if (const uint32_t error = lock.Lock(drive.MountFolder.c_str()); error != win32::kSuccess) {
            CV_LOG(ProgramLogger(), "Cannot get drive handle: err=%u\n", error);
            return error == win32::kBusy ? kDriveInUse : kDriveAccessDenied;
        }
        clusterSize = lock.clusterSize();
        CV_LOG(ProgramLogger(), "Determined cluster size: %d bytes\n", int(clusterSize));
        CV_LOG(ProgramLogger(), "Clusters: %llu\n", static_cast<unsigned long long>(lock.clusters()));
        CV_LOG(ProgramLogger(), "Getting drive bitmap...\n");
        if (lock.ReadBitmap(bitmap) != win32::kSuccess || clusterSize == 0) {
            CV_LOG(ProgramLogger(), "Failed to obtain drive bitmap!\n");
            return kDriveDriverError;
        }
        CV_LOG(ProgramLogger(), "Drive bitmap obtained\n");
        CV_LOG(ProgramLogger(), "Dismounting selected drive...\n");
        // Locked, the volume has no open files: a soft dismount goes through,
        // and no other is ever made here.
        if (const int dismounted = Unmount(slot, true); dismounted != kDriveOk) return dismounted;
    }

    files::File image;
    if (files::File::Open(drive.ImagePath, files::kRead | files::kWrite, files::kShareNone,
                          files::Disposition::kOpenExisting, image) != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Cannot open image file\n");
        return kDriveAccessDenied;
    }
    CV_LOG(ProgramLogger(), "Setting image sparsing...\n");
    struct statvfs beneath {};
    const uint64_t block = ::fstatvfs(image.fd(), &beneath) == 0 && beneath.f_bsize != 0 ? beneath.f_bsize : 4096;
    CV_LOG(ProgramLogger(), "Freeing unneded data...\n");
    const std::vector<FileRange> runs = FreeRuns(bitmap, clusterSize, drive.HeaderLength, block);
    if (const int forgotten = ForgetRuns(image.fd(), runs); forgotten != kDriveOk) return forgotten;
    if (const int freed = PunchRuns(image.fd(), runs); freed != kDriveOk) return freed;
    image.Flush();
    CV_LOG(ProgramLogger(), "Shrink operation completed successfully\n");
    return kDriveOk;
}

}  // namespace cv::volume
