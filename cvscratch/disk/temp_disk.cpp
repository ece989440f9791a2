/*
 * Makes the per-session disk. CreateTempDisk first looks for an earlier disk of the same image on
 * the slot, then fills locked memory with random key material, writes a new image with it, mounts
 * it through MountTempImage, formats it and closes its root with PrepareDiskRoot. Each failure
 * undoes what came before: a failed write or mount deletes the image, and a failed format first
 * dismounts by force. FindMountedSlot searches the driver's mount map by mount point, and
 * IsUsableImagePath keeps the image outside the folder it will be mounted on.
 */
#include "cvscratch/disk/temp_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "client/mount/format_drive.h"
#include "client/mount/mount_library.h"
#include "cvcipher/crypt_api.h"
#include "platform/files/share_file.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/image_crypt.h"
#include "volume/imagefile/create_image.h"
#include "volume/keys/secure_memory.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"

namespace cv::scratch {
namespace {

constexpr uint32_t kKeyMaterialSize = 512;
// The size goes to CreateFileImage in sectors: 64 MB becomes 64 × 2048 = 131072.
constexpr uint32_t kSectorsPerMb = 2048;

CLogger& Log() { return volume::ProgramLogger(); }

void DeleteImage(const std::string& imagePath) {
    if (::unlink(imagePath.c_str()) != 0) {
        CV_LOG(Log(), "Cannot delete %s: %s\n", imagePath.c_str(), std::strerror(errno));
    }
}

// A disk that could not be made ready is taken down by force before its
// image goes, so no later run finds it half made.
void DiscardMountedDisk(int slot, const std::string& imagePath) {
    // When even the forced dismount fails, the image is kept rather than deleted while its disk is
    // still mounted.
    if (const int status = volume::CVDismount(slot, true); status != volume::kMountOk) {
        CV_LOG(Log(), "CVDismount failed: %d, the image stays\n", status);
        return;
    }
    DeleteImage(imagePath);
}

// True when the letter holds this user's disk of the same image file: the
// disk of an earlier run, used as it is. Another image or another user's
// disk on the letter fails.
bool ReusableLetter(int slot, const std::string& imagePath, bool& occupied) {
    // `occupied` is set whenever anything is on the slot, even when false is returned, so the
    // caller can fail instead of creating over it.
    occupied = volume::CVIsSlotMounted(slot);
    if (!occupied) return false;
    volume::CVMountInfo info;
    const int status = volume::CVGetMountInfo(slot, &info);
    if (status == volume::kMountOk && volume::IsSamePath(info.imageName, imagePath)) return true;
    CV_LOG(Log(),
           status == volume::kMountNotOurDisk ? "The disk on this letter belongs to another user\n"
                                              : "Another image is mounted on this letter: %s\n",
           info.imageName);
    return false;
}

bool WriteImage(const std::string& imagePath, uint32_t sizeMb, const volume::CSecureMemory& key) {
    files::File file;
    // kCreateAlways replaces any earlier image at the path; the file is opened for reading and
    // writing, shared for reading only, with mode 0600.
    const uint32_t opened = files::File::OpenOwnOutput(imagePath, files::kRead | files::kWrite, files::kShareRead,
                                                       files::Disposition::kCreateAlways, file, 0600);
    if (opened != 0) {
        CV_LOG(Log(), "CreateFile failed: %d\n", static_cast<int>(opened));
        return false;
    }
    ::fchmod(file.fd(), 0600);
    CV_LOG(Log(), "Removing compression...\n");  // no compression to switch off here
    CV_LOG(Log(), "Creating the image...\n");
    ImageCryptContext context{};
    uint32_t headerLength = 0;
    // On failure the half-written file is closed before it is unlinked.
    if (!volume::CreateFileImage(file, sizeMb * kSectorsPerMb, volume::kSizeAllocate, volume::GetBaseCryptAlgo(),
                                 volume::GetBaseBulkCryptAlgo(), key.data(), key.size(), volume::GetBaseHashAlgo(),
                                 &context, nullptr, false, &headerLength)) {
        CV_LOG(Log(), "CreateFileImage failed\n");
        file.Close();
        DeleteImage(imagePath);
        return false;
    }
    file.Flush();
    file.Close();
    // The crypt context filled by CreateFileImage is destroyed only after the file is flushed and
    // closed.
    Image_DestroyCryptContext(&context);
    return true;
}

}  // namespace

// The normalised path is compared with the root plus a slash. With root /mnt/T, both /mnt/T/img
// and /mnt/T/../T/img are refused, while /mnt/Temp/img passes. An empty root accepts any absolute
// path.
bool IsUsableImagePath(const volume::MountPoint& mountPoint, const std::string& imagePath) {
    const std::filesystem::path path(imagePath);
    if (imagePath.empty() || !path.is_absolute()) return false;
    const std::string root = volume::MountPointPath(mountPoint);
    const std::string normal = path.lexically_normal().string();
    return root.empty() || normal.compare(0, root.size() + 1, root + "/") != 0;
}

bool CreateTempDisk(const volume::MountPoint& mountPoint, const std::string& imagePath, uint32_t sizeMb) {
    const int slot = mountPoint.GetDriveIndex();
    CV_LOG(Log(), "Creating a new disk. name=%s, slotNo:%d size(mb):%d, file:%s\n", mountPoint.Text(), slot,
           static_cast<int>(sizeMb), imagePath.c_str());
    // Only a non-negative index is checked against the driver: this image on the slot is reused as
    // it is, and anything else on it ends the run.
    if (slot >= 0) {
        bool occupied = false;
        if (ReusableLetter(slot, imagePath, occupied)) {
            CV_LOG(Log(), "A secure disk is already mounted on this letter.\n");
            return true;
        }
        if (occupied) return false;
    }
    // A folder mount point has its directory created with mode 0700 before the mount.
    if (mountPoint.IsFolder()) volume::CreateDirectoryPath(std::string(mountPoint.Text()) + "/", 0700);

    volume::CSecureMemory key(kKeyMaterialSize);
    if (key.data() == nullptr) {
        CV_LOG(Log(), "CSecureMemory failed\n");
        return false;
    }
    // The key is random bytes from the default plugin, not derived from any password, and nothing
    // here keeps it past the mount.
    if (Crypt_GetRandom(CRYPT_DEFAULT_PLUGIN_GUID, key.data(), key.size()) != CRYPT_OK) {
        CV_LOG(Log(), "Crypt_GetRandom failed\n");
        return false;
    }
    if (!WriteImage(imagePath, sizeMb, key)) return false;

    CV_LOG(Log(), "Mounting the image\n");
    int mountedSlot = -1;
    const int mounted = MountTempImage(mountPoint, imagePath, key.data(), key.size(), &mountedSlot);
    // The key is freed right after the mount, success or not; nothing later in this function needs
    // it.
    key.Free();
    if (mounted != volume::kMountOk) {
        CV_LOG(Log(), "CVMount failed: %d\n", mounted);
        DeleteImage(imagePath);
        return false;
    }
    CV_LOG(Log(), "Formatting the image\n");
    // A nonzero FormatDrive result is a failure, as is a root that cannot be closed to others;
    // both lead to the forced dismount.
    if (volume::FormatDrive(mountPoint.Text(), u"EXT4", u"TEMP", true, 0, nullptr) || !PrepareDiskRoot(mountPoint)) {
        CV_LOG(Log(), "FormatDrive failed\n");
        DiscardMountedDisk(mountedSlot, imagePath);
        return false;
    }
    CV_LOG(Log(), "Disk successfully created\n");
    return true;
}

// The request always carries the drive index, and the mount point's text only when it is a folder;
// the random bytes go in as a password-mode key.
int MountTempImage(const volume::MountPoint& mountPoint, const std::string& imagePath, const void* key, uint32_t length,
                   int* slot) {
    // The key buffer is the raw password source of the mount.
    const volume::MountRequest request{.slot = mountPoint.GetDriveIndex(),
                                       .folder = mountPoint.IsFolder() ? mountPoint.Text() : "",
                                       .imagePath = imagePath,
                                       .keyMode = volume::kKeyModePassword,
                                       .key = {key, length}};
    return volume::MountImage(request, slot);
}

int FindMountedSlot(const char* mountPointText) {
    volume::MountPoint wanted;
    wanted.Parse(mountPointText);
    const std::string path = volume::MountPointPath(wanted);
    uint64_t map = 0;
    // With no path for the mount point nothing could match, so the driver is not asked.
    if (path.empty()) return -1;
    if (const int status = volume::CVGetCvdrvMountMap(&map); status != volume::kMountOk) {
        CV_LOG(Log(), status == volume::kMountNoDriver ? "Driver not loaded!\n" : "No mount map: %d\n", status);
        return -1;
    }
    // Bit n of the map marks slot n in use; only those slots are queried, and one whose info
    // cannot be read is skipped. Map 0b101 checks slots 0 and 2.
    for (int slot = 0; slot < volume::kDriverSlots; ++slot) {
        volume::CVMountInfo info;
        if (((map >> slot) & 1) == 0 || volume::CVGetMountInfo(slot, &info) != volume::kMountOk) continue;
        volume::MountPoint mounted;
        mounted.Parse(info.mountPoint);
        // Mount points are compared through IsSamePath on their paths, not by their texts.
        if (volume::IsSamePath(volume::MountPointPath(mounted), path)) return slot;
    }
    return -1;
}

bool PrepareDiskRoot(const volume::MountPoint& mountPoint) {
    const std::string root = volume::MountPointPath(mountPoint);
    struct stat st {};
    // lstat does not follow a link, so a root that is a symbolic link fails the directory test;
    // the root must also belong to the effective user.
    if (root.empty() || ::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        CV_LOG(Log(), "The disk's root %s is not a folder of ours\n", root.c_str());
        return false;
    }
    // A file system without Unix modes (an existing FAT image) is already the
    // owner's alone and may refuse the change.
    return ::chmod(root.c_str(), 0700) == 0 || (st.st_mode & 077) == 0;
}

// Joins with one slash: path /mnt/T and subfolder Cache give /mnt/T/Cache.
std::string DiskFolder(const volume::MountPoint& mountPoint, const char* subfolder) {
    return volume::MountPointPath(mountPoint) + "/" + subfolder;
}

}  // namespace cv::scratch
