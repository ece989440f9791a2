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
constexpr size_t kPacketDataCipherAt = 56;
constexpr size_t kPacketMasterKeyAt = 72;
constexpr size_t kPacketScramblerAt = 136;
constexpr size_t kPacketNeeded = kPacketScramblerAt + 16;

int MountPartition(const VirtualDrive& request, const KeyMaterial& key, bool autolaunch) {
    CV_LOG(ProgramLogger(), "Object to be mounted is a partition\n");
    if (key.bytes == nullptr || key.length < kPacketNeeded) return kDriveInvalidParameter;
    CSecureMemory memory(sizeof(PartitionMountParams));
    if (memory.data() == nullptr) return kDriveNoMemory;
    auto& params = *static_cast<PartitionMountParams*>(memory.data());
    const auto* packet = static_cast<const uint8_t*>(key.bytes);
    std::memcpy(params.hash, packet + kPacketHashAt, sizeof params.hash);
    std::memcpy(params.dataCipher, packet + kPacketDataCipherAt, sizeof params.dataCipher);
    std::memcpy(params.masterKey, packet + kPacketMasterKeyAt, sizeof params.masterKey);
    std::memcpy(params.scramblerIV, packet + kPacketScramblerAt, sizeof params.scramblerIV);
    const int result = CVMount2(SlotLetterCode(request.Slot), request.ImagePath.c_str(), request.ReadOnly, autolaunch,
                                &params, request.MountFolder.c_str());
    return result == kMountOk ? kDriveOk : DriveStatusOfMount(result);
}

}  // namespace

int CVirtualDriver::Mount(VirtualDrive* request, const KeyMaterial& key, bool autolaunch) {
    if (request == nullptr) return kDriveInvalidParameter;
    int status = kDriveOk;
    {
        std::lock_guard held(lock_);
        status = DoMount(*request, key, autolaunch);
    }
    CV_LOG(ProgramLogger(), "Mount drive '%s': %s\n", request->ImagePath.c_str(), CVirtualDriverErrorName(status));
    return status;
}

int CVirtualDriver::DoMount(VirtualDrive& wanted, const KeyMaterial& key, bool autolaunch) {
    CV_LOG(ProgramLogger(),
           "VirtualDriver is mounting Drive %d:, Image='%s', MountTo='%s', ReadOnly%c, Password%c, keyMode=0x%X, "
           "Object:<%s>, KeyFile<%s>, AutoLaunch%c\n",
           wanted.Slot, wanted.ImagePath.c_str(), wanted.MountFolder.c_str(), wanted.ReadOnly ? '+' : '-',
           key.bytes != nullptr ? '+' : '-', wanted.KeyMode, wanted.TokenObject.c_str(), wanted.KeyFile.c_str(),
           autolaunch ? '+' : '-');
    if (wanted.Slot < -1 || wanted.Slot >= kDriverSlots) return kDriveInvalidParameter;
    const bool folderMount = wanted.Slot == -1;
    const std::string folder = folderMount ? CanonicalMountFolder(wanted.MountFolder.c_str()) : std::string();
    if (!ImageNameFits(wanted.ImagePath) ||
        (folderMount && !ImageNameFits(CanonifyMountFolderNameA(wanted.MountFolder.c_str())))) {
        return kDriveNameTooLong;
    }
    uint64_t map = 0;
    if (CVGetCvdrvMountMap(&map) != kMountOk) return kDriveDriverError;
    // The slot table as the driver has it now: other programs mount too.
    for (int slot = 0; slot < kDriverSlots; ++slot) RefreshSlot(slot, map, drives_[slot]);
    const int index = wanted.Slot;
    if (!folderMount && (IsSlotInMap(index, map) ||
                         (index < kLetterSlots &&
                          DriveLetterSet(LogicalDrives()).Contains(static_cast<char>(SlotLetterCode(index)))))) {
        CV_LOG(ProgramLogger(), "Cannot mount: drive letter is in use\n");
        return kDriveLetterInUse;
    }
    for (const VirtualDrive& drive : drives_) {
        if (!drive.Mounted) continue;
        if (folderMount && !folder.empty() && drive.MountFolder == folder) {
            CV_LOG(ProgramLogger(), "Cannot mount: mount folder name is in use\n");
            return kDriveFolderInUse;
        }
        if (SameDisk(drive.ImagePath, wanted.ImagePath)) {
            CV_LOG(ProgramLogger(), "Cannot mount: this container is already mounted\n");
            return kDriveAlreadyMounted;
        }
    }
    const bool partition = IsVolumeGuidName(wanted.ImagePath);
    int slot = wanted.Slot;
    int result = kDriveOk;
    if (partition) {
        result = MountPartition(wanted, key, autolaunch);
    } else {
        CV_LOG(ProgramLogger(), "Object to be mounted is a container\n");
        files::File image;
        uint64_t size = 0;
        if (wanted.ImagePath.empty() || wanted.ImagePath[0] != '/' ||
            files::File::Open(wanted.ImagePath, files::kRead, files::kShareRead | files::kShareWrite,
                              files::Disposition::kOpenExisting, image) != win32::kSuccess ||
            image.Size(size) != win32::kSuccess) {
            return kDriveCannotOpen;
        }
        if (IsRecryptionUnderWay(image.fd())) {
            CV_LOG(ProgramLogger(), "Cannot mount: the image is being re-encrypted\n");
            return kDriveCannotOpen;
        }
        image.Close();
        // The key is built already: the library reads neither token object nor key file.
        const ImageMountRequest mount{.letterCode = SlotLetterCode(wanted.Slot),
                                      .imagePath = wanted.ImagePath.c_str(),
                                      .readOnly = wanted.ReadOnly,
                                      .autolaunch = uint8_t(autolaunch ? 1 : 0),
                                      .mode = kKeyModePassword,
                                      .source = key.bytes,
                                      .sourceSize = key.length,
                                      .folder = folderMount ? wanted.MountFolder.c_str() : nullptr};
        const int mounted = MountImage(mount, &slot);
        result = mounted == kMountOk ? kDriveOk : DriveStatusOfMount(mounted);
    }
    if (result != kDriveOk) {
        CV_LOG(ProgramLogger(), "Mount failed with status %d\n", result);
        return result;
    }
    // The library reports a folder mount only with the folder slot it got.
    if (slot < 0 || slot >= kDriverSlots) return kDriveDriverError;
    wanted.Slot = slot;
    wanted.Mounted = 1;
    wanted.MountFolder = MountPoint(slot, folderMount ? folder.c_str() : nullptr).Text();
    drives_[slot] = wanted;
    if (partition) SaveVolumeLabel(wanted.ImagePath, slot);
    CV_LOG(ProgramLogger(), "Mount successful\n");
    return kDriveOk;
}

}  // namespace cv::volume
