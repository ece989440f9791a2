/*
 * Decides whether an encrypted partition may be mounted, then drives the mount through a facade
 * callback supplied by the caller. MountOpenedPartition runs the steps in a fixed order.
 * PartitionStateOf reads the partition's state, and PartitionMountRefusal turns a blocking state
 * into a message key. ProvePartitionKey then tests the decrypted packet on the partition. Only
 * after that does MountPartition build a MountRequest and call the facade. A facade status other
 * than kDriveOk is looked up in kMessages; an unlisted status falls back to the generic mount
 * error with the status's name added. Each refusal or failure shows one error box and returns
 * false.
 */
#include "client/partition/partition_mount.h"

#include <optional>

#include "client/drives/drive_status.h"
#include "client/partition/partition_key_check.h"
#include "platform/base/win32_errors.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

namespace cv::volume {
namespace {

// Pairs a facade status with the message it shows. MessageOfPartitionMount scans these rows in
// order, and the first match wins.
struct Row {
    int status;
    PartitionMountMessage message;
};

// The system error, the driver error and the fallback for unlisted statuses all use this key, so
// they share one heading text.
constexpr const char* kMountError = "STR_ERROR_MOUNT";

// Only kDriveSystemError sets systemError, so only that status adds the system's last-error text.
// No row sets statusName; only the fallback for statuses missing from this table sets it.
constexpr Row kMessages[] = {
    {kDriveSystemError, {kMountError, true, false}},
    {kDriveDriverError, {kMountError, false, false}},
    {kDriveNoMemory, {"STR_NO_MEMORY", false, false}},
    {kDriveUnsupportedAlgorithm, {"STR_UNSUPP_ALG", false, false}},
    {kDriveDriverNoMemory, {"STR_MOUNT_NOMEM", false, false}},
    {kDriveCannotOpen, {"STR_MOUNT_CANT_OPEN", false, false}},
    {kDriveAccessDenied, {"STR_MOUNT_ACCESS_DENIED", false, false}},
};

}  // namespace

const char* PartitionMountRefusal(PartitionState state) {
    switch (state) {
        case PARTST_DECRYPTING:
        case PARTST_RECRYPTING: return "STR_PART_INCOMPATIBLE";
        case PARTST_UNKNOWN: return "STR_PART_DAMAGED";
        case PARTST_NOACCESS: return "STR_PART_OPENDISK";
        // Every other state, PARTST_ENCRYPTING included, yields null, and the mount goes on.
        default: return nullptr;
    }
}

PartitionState PartitionStateOf(std::string_view volumeName) {
    files::File volume;
    VolumeGeometry geometry;
    std::string device;
    uint32_t error = win32::kSuccess;
    // Opening the device first tells "may not open" apart from "cannot be read". Access denied
    // becomes PARTST_NOACCESS, and any other failure becomes PARTST_UNKNOWN, so a path that does
    // not exist reads as damaged.
    if (!OpenPartitionForReading(volumeName, volume, geometry, device, &error)) {
        return error == win32::kAccessDenied ? PARTST_NOACCESS : PARTST_UNKNOWN;
    }
    // The handle only probes access and is closed before GetDiskStatus runs. GetDiskStatus gets
    // the name, the resolved device and the sector count from the geometry. It fills processed,
    // which this function ignores.
    volume.Close();
    uint64_t processed = 0;
    return GetDiskStatus(volumeName, device, geometry.totalSectors, processed);
}

MountRequest PartitionMountRequest(const std::string& volumeName, const PartitionKeyPacket& packet,
                                   const MountPoint& mountPoint) {
    MountRequest request;
    request.slot = mountPoint.GetDriveIndex();
    // A negative slot means the mount point is a folder, and only then is its text passed. With a
    // letter slot such as 20, folder stays empty.
    if (request.slot < 0) request.folder = mountPoint.Text();
    request.imagePath = volumeName;
    request.readOnly = false;
    request.autolaunch = GetStartup();
    request.keyMode = kKeyModePassword;
    // The request keeps the address and size of the caller's packet; the test checks the address.
    // So the packet must stay alive until the facade call returns.
    request.key = KeyMaterial{&packet, sizeof packet};
    return request;
}

PartitionMountMessage MessageOfPartitionMount(int status) {
    for (const Row& row : kMessages) {
        if (row.status == status) return row.message;
    }
    // Any status missing from the table gets the generic key with statusName set. For example,
    // kDriveLetterInUse shows "STR_ERROR_MOUNT", a newline, then the status name in parentheses.
    return {kMountError, false, true};
}

bool MountPartition(const std::string& volumeName, const PartitionKeyPacket& packet, const MountPoint& mountPoint,
                    const PartitionFacadeMount& mount) {
    const int status = mount(PartitionMountRequest(volumeName, packet, mountPoint));
    // kDriveOk is the only success, and it shows no box.
    if (status == kDriveOk) return true;
    const PartitionMountMessage message = MessageOfPartitionMount(status);
    const std::string text = ProgramTextMap().Get(message.key);
    // The branches exclude each other. A row with both flags set would show only the system's
    // text, never the status name.
    if (message.systemError) {
        ShowLastErrorMessage(text);
    } else if (message.statusName) {
        ShowErrorMessage(text + "\n(" + CVirtualDriverErrorName(status) + ")");
    } else {
        ShowErrorMessage(text);
    }
    return false;
}

bool MountOpenedPartition(const std::string& volumeName, const PartitionKeyPacket& packet, const MountPoint& mountPoint,
                          const PartitionFacadeMount& mount) {
    // The state is checked before the key, so a partition that is being decrypted, cannot be
    // opened, or cannot be read is refused before any key check reads it. The refusal key is
    // logged and its text is shown.
    if (const char* refusal = PartitionMountRefusal(PartitionStateOf(volumeName))) {
        CV_LOG(ProgramLogger(), "Partition %s is not mounted: %s\n", volumeName.c_str(), refusal);
        ShowErrorMessage(ProgramTextMap().Get(refusal));
        return false;
    }
    // ProvePartitionKey yields the scramble flags that opened the partition, or nothing. Only
    // whether a value is present matters here; the flags do not go into the mount request.
    if (!ProvePartitionKey(volumeName, packet)) {
        ShowErrorMessage(ProgramTextMap().Get("STR_PART_INVKEY"));
        return false;
    }
    return MountPartition(volumeName, packet, mountPoint, mount);
}

}  // namespace cv::volume
