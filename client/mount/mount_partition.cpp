// CVMount2: an encrypted partition, named by its volume name, on a drive letter.
#include <cstddef>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/record_fields.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "platform/volumes/partition_volumes.h"
#include "platform/volumes/volume_names.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/secure_memory.h"
#include "client/mount/driver_calls.h"
#include "client/mount/mount_library.h"

namespace cv::volume {
namespace {

using cvdrv::CVDRV_MOUNT_VOLUME;

// Both prefixes are 11 characters and are compared case-insensitively. The size check comes first,
// so the two 11-character views never reach past a shorter name. The GUID must also parse, so
// "\\.\Volume{x}", or a GUID one digit short, is refused.
bool IsVolumeForm(const char* name) {
    return name != nullptr && (std::string_view(name).size() >= 11) &&
           (EqualsNoCase(std::string_view(name, 11), "\\\\?\\Volume{") ||
            EqualsNoCase(std::string_view(name, 11), "\\??\\Volume{")) &&
           VolumeGuidOf(name).has_value();
}

// The sector size of the partition, opened as the caller: 4 when it cannot
// be opened, 1 when the size cannot be asked.
int PartitionSectorSize(const char* volumeName, uint32_t& sectorSize) {
    // A name ResolveVolumePath cannot turn into a device path is reported like a device that will
    // not open: both give kMountCannotOpen.
    const std::optional<std::string> device = ResolveVolumePath(volumeName);
    files::File volume;
    if (!device || files::File::Open(*device, files::kRead, files::kShareRead | files::kShareWrite,
                                     files::Disposition::kOpenExisting, volume) != win32::kSuccess) {
        return kMountCannotOpen;
    }
    // A sector size of 0 is the only failure sign from DeviceSectorSize. It is logged with the
    // invalid-function code because no error value comes back.
    sectorSize = DeviceSectorSize(volume.fd());
    if (sectorSize == 0) {
        CV_LOG(ProgramLogger(), "Error in DeviceIOControl, Errno=%d...\n", int(win32::kInvalidFunction));
        return kMountFailed;
    }
    return kMountOk;
}

}  // namespace

int CVMount2(int letterCode, const char* volumeName, uint8_t readOnly, uint8_t autolaunch,
             const PartitionMountParams* params, const char* folder) {
    CV_LOG(ProgramLogger(), "CVMount2(%c[%d], vol=%s, rd%c, autolaunch=%c, folder=%s\n", letterCode, letterCode,
           volumeName ? volumeName : "", readOnly ? '+' : '-', autolaunch ? '+' : '-', folder ? folder : "");
    if (!IsVolumeForm(volumeName)) return kMountBadName;
    // A partition is mounted on a drive letter of its own, D: to Z:.
    const int index = DriveLetterToIndex(letterCode);
    // Index 0 is C:, and DriveLetterToIndex also gives 0 for any code that is not a letter code,
    // so both are refused. 'Z'+1 (index 24) and lower-case codes (index 32 and up) fall at or past
    // kLetterSlots. A null params is reported as a bad letter too.
    if (params == nullptr || index < 1 || index >= kLetterSlots) return kMountBadLetter;
    if (!DriverLoaded()) return kMountNoDriver;
    uint32_t sectorSize = 0;
    // The checks run in a fixed order: name, then letter and params, then driver, then opening the
    // partition. Nothing is allocated before the partition is known to open.
    if (const int opened = PartitionSectorSize(volumeName, sectorSize); opened != kMountOk) return opened;
    // The record will carry the master key, so it is built in CSecureMemory; a null data pointer
    // means that allocation failed.
    CSecureMemory record(sizeof(CVDRV_MOUNT_VOLUME));
    if (record.data() == nullptr) return kMountNoMemory;
    // The volume's NT name: "\\?\Volume{...}" becomes "\??\Volume{...}".
    std::u16string name = ToWideString(volumeName);
    name[1] = u'?';
    uint8_t* bytes = record.bytes();
    PutFieldValue<uint16_t>(bytes, offsetof(CVDRV_MOUNT_VOLUME, LetterCode), static_cast<uint16_t>(letterCode));
    // The keys fill the start of their wider fields.
    PutFieldValue(bytes, offsetof(CVDRV_MOUNT_VOLUME, HashAlgorithm), params->hash);
    PutFieldValue(bytes, offsetof(CVDRV_MOUNT_VOLUME, DataAlgorithm), params->dataCipher);
    // The IV and master key are written through the overload that takes the params' own field
    // types, not an explicit width.
    PutFieldValue(bytes, offsetof(CVDRV_MOUNT_VOLUME, ScramblerIv), params->scramblerIV);
    PutFieldValue(bytes, offsetof(CVDRV_MOUNT_VOLUME, MasterKey), params->masterKey);
    PutFieldValue<uint32_t>(bytes, offsetof(CVDRV_MOUNT_VOLUME, BytesPerSector), sectorSize);
    // Any nonzero readOnly becomes 1 in the 32-bit field.
    PutFieldValue<uint32_t>(bytes, offsetof(CVDRV_MOUNT_VOLUME, ReadOnly), readOnly ? 1 : 0);
    PutFieldChars(bytes, offsetof(CVDRV_MOUNT_VOLUME, VolumeName), name);
    // The whole record goes in and there is no output buffer. A refusal is mapped by
    // DriverErrorStatus; for example, kCrc becomes kMountWrongKey.
    if (const uint32_t error = CallDriver(cvdrv::IOCTL_DISK_MOUNT_VOLUME, bytes, record.size(), nullptr, 0);
        error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Error in DeviceIOControl-2, Errno=%d...\n", int(error));
        return DriverErrorStatus(error);
    }
    // The key record is released once the driver has accepted it, before the start-up programs
    // run.
    record.Free();
    // The point is built from the slot index alone, so it names the letter. Its folder under
    // MountPointPath is where "Startup" is looked for, and its text is what the shell notice
    // carries.
    const MountPoint point(index, nullptr);
    if (autolaunch) RunStartupFolder(MountPointPath(point).c_str(), "Startup");
    NotifyShellDriveAdd(point.Text());
    return kMountOk;
}

}  // namespace cv::volume
