// Mounting an image or a partition through the facade.
#include <cstring>

#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "platform/volumes/drive_letter_set.h"
#include "platform/volumes/drive_letters.h"
#include "client/drives/disk_identity.h"
#include "client/drives/mount_status.h"
#include "client/drives/virtual_driver.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/secure_memory.h"
#include "volume/recrypt/recrypt_state.h"
#include "client/mount/mount_library.h"
#include "client/partition/partition_names.h"

namespace cv::volume {
namespace {

// Where a decrypted partition key packet keeps what a partition mount needs.
constexpr size_t kPacketHashAt = 4;
// Offsets into the decrypted packet. kPacketNeeded is 136 + 16 = 152, the end of the 16-byte
// scrambler field, so a shorter packet is refused before any copy.
constexpr size_t kPacketDataCipherAt = 56;
constexpr size_t kPacketMasterKeyAt = 72;
constexpr size_t kPacketScramblerAt = 136;
constexpr size_t kPacketNeeded = kPacketScramblerAt + 16;

// Copies the four fields a partition mount needs out of the key packet and passes them to CVMount2
// with the slot's letter code, read-only flag, autolaunch flag and folder.
int MountPartition(const MountRequest& request) {
    CV_LOG(ProgramLogger(), "Object to be mounted is a partition\n");
    const KeyMaterial& key = request.key;
    if (key.bytes == nullptr || key.length < kPacketNeeded) return kDriveInvalidParameter;
    // The parameters are assembled in a CSecureMemory block. If it cannot be allocated the result
    // is kDriveNoMemory.
    CSecureMemory memory(sizeof(PartitionMountParams));
    if (memory.data() == nullptr) return kDriveNoMemory;
    auto& params = *static_cast<PartitionMountParams*>(memory.data());
    const auto* packet = static_cast<const uint8_t*>(key.bytes);
    // Each copy takes its size from the params field, so each offset plus that field's size has to
    // stay within kPacketNeeded.
    std::memcpy(params.hash, packet + kPacketHashAt, sizeof params.hash);
    std::memcpy(params.dataCipher, packet + kPacketDataCipherAt, sizeof params.dataCipher);
    std::memcpy(params.masterKey, packet + kPacketMasterKeyAt, sizeof params.masterKey);
    std::memcpy(params.scramblerIV, packet + kPacketScramblerAt, sizeof params.scramblerIV);
    const int result = CVMount2(SlotLetterCode(request.slot), request.imagePath.c_str(), request.readOnly ? 1 : 0,
                                request.autolaunch ? 1 : 0, &params, request.folder.c_str());
    return result == kMountOk ? kDriveOk : DriveStatusOfMount(result);
}

// The slot's record of a disk just mounted at `point`.
VirtualDrive MountedRecord(const MountRequest& request, int slot, const MountPoint& point) {
    // Built only after a successful mount. DisplayName starts as the image path.
    VirtualDrive drive;
    drive.Slot = slot;
    drive.ReadOnly = request.readOnly ? 1 : 0;
    drive.KeyMode = request.keyMode;
    drive.ImagePath = request.imagePath;
    drive.DisplayName = request.imagePath;
    drive.MountFolder = point.Text();
    drive.KeyFile = request.keyFile;
    drive.TokenObject = request.tokenObject;
    drive.Mounted = 1;
    return drive;
}

}  // namespace

// lock_ is held only across DoMount; the result is logged after it is released.
int CVirtualDriver::Mount(const MountRequest& request, int* slot) {
    int status = kDriveOk;
    {
        std::lock_guard held(lock_);
        status = DoMount(request, slot);
    }
    CV_LOG(ProgramLogger(), "Mount drive '%s': %s\n", request.imagePath.c_str(), CVirtualDriverErrorName(status));
    return status;
}

int CVirtualDriver::DoMount(const MountRequest& wanted, int* mountedSlot) {
    CV_LOG(ProgramLogger(),
           "VirtualDriver is mounting Drive %d:, Image='%s', MountTo='%s', ReadOnly%c, Password%c, keyMode=0x%X, "
           "Object:<%s>, KeyFile<%s>, AutoLaunch%c\n",
           wanted.slot, wanted.imagePath.c_str(), wanted.folder.c_str(), wanted.readOnly ? '+' : '-',
           wanted.key.bytes != nullptr ? '+' : '-', wanted.keyMode, wanted.tokenObject.c_str(), wanted.keyFile.c_str(),
           wanted.autolaunch ? '+' : '-');
    // Slot -1 asks for a folder mount. Any other slot must lie in 0 to kDriverSlots - 1.
    if (wanted.slot < -1 || wanted.slot >= kDriverSlots) return kDriveInvalidParameter;
    const bool folderMount = wanted.slot == -1;
    const std::string folder = folderMount ? CanonicalMountFolder(wanted.folder.c_str()) : std::string();
    // The folder is checked in its canonified form, because that is the name the driver has to
    // keep.
    if (!ImageNameFits(wanted.imagePath) ||
        (folderMount && !ImageNameFits(CanonifyMountFolderNameA(wanted.folder.c_str())))) {
        return kDriveNameTooLong;
    }
    uint64_t map = 0;
    if (CVGetCvdrvMountMap(&map) != kMountOk) return kDriveDriverError;
    // The slot table as the driver has it now: other programs mount too.
    for (int slot = 0; slot < kDriverSlots; ++slot) RefreshSlot(slot, map, drives_[slot]);
    const int index = wanted.slot;
    // A letter slot is refused if the driver holds it or the system already uses its letter.
    // Folder mounts skip this check.
    if (!folderMount && (IsSlotInMap(index, map) ||
                         (index < kLetterSlots &&
                          DriveLetterSet(LogicalDrives()).Contains(static_cast<char>(SlotLetterCode(index)))))) {
        CV_LOG(ProgramLogger(), "Cannot mount: drive letter is in use\n");
        return kDriveLetterInUse;
    }
    // Only records marked mounted are checked, and the first match stops the mount.
    for (const VirtualDrive& drive : drives_) {
        if (!drive.Mounted) continue;
        if (folderMount && !folder.empty() && drive.MountFolder == folder) {
            CV_LOG(ProgramLogger(), "Cannot mount: mount folder name is in use\n");
            return kDriveFolderInUse;
        }
        // SameDisk sees through links and other names of one file, so the same image cannot be
        // mounted twice under two paths.
        if (SameDisk(drive.ImagePath, wanted.imagePath)) {
            CV_LOG(ProgramLogger(), "Cannot mount: this container is already mounted\n");
            return kDriveAlreadyMounted;
        }
    }
    const bool partition = IsVolumeGuidName(wanted.imagePath);
    int slot = wanted.slot;
    int result = kDriveOk;
    if (partition) {
        result = MountPartition(wanted);
    } else {
        CV_LOG(ProgramLogger(), "Object to be mounted is a container\n");
        files::File image;
        uint64_t size = 0;
        // A relative path, an image that cannot be opened, or an unreadable size all give
        // kDriveCannotOpen. The size read is not used further.
        if (wanted.imagePath.empty() || wanted.imagePath[0] != '/' ||
            files::File::Open(wanted.imagePath, files::kRead, files::kShareRead | files::kShareWrite,
                              files::Disposition::kOpenExisting, image) != win32::kSuccess ||
            image.Size(size) != win32::kSuccess) {
            return kDriveCannotOpen;
        }
        // Checked on the open file before it is closed and handed to the library.
        if (IsRecryptionUnderWay(image.fd())) {
            CV_LOG(ProgramLogger(), "Cannot mount: the image is being re-encrypted\n");
            return kDriveCannotOpen;
        }
        image.Close();
        // The key is built already: the library reads neither token object nor key file.
        MountRequest built = wanted;
        // The key material is already built from all sources, so the library is told a password
        // alone.
        built.keyMode = kKeyModePassword;
        const int mounted = MountImage(built, &slot);
        result = mounted == kMountOk ? kDriveOk : DriveStatusOfMount(mounted);
    }
    if (result != kDriveOk) {
        CV_LOG(ProgramLogger(), "Mount failed with status %d\n", result);
        return result;
    }
    // The library reports a folder mount only with the folder slot it got.
    if (slot < 0 || slot >= kDriverSlots) return kDriveDriverError;
    drives_[slot] = MountedRecord(wanted, slot, MountPoint(slot, folderMount ? folder.c_str() : nullptr));
    if (mountedSlot != nullptr) *mountedSlot = slot;
    // Only partitions have their volume label saved, keyed by their volume name and the slot.
    if (partition) SaveVolumeLabel(wanted.imagePath, slot);
    CV_LOG(ProgramLogger(), "Mount successful\n");
    return kDriveOk;
}

}  // namespace cv::volume
