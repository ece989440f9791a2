/*
 * Keeps, in the partitions' state folder, the label and drive slot a partition had, keyed by its
 * volume name, and recognises volume GUID names. Each public call opens the state folder through
 * OpenLabelFolder, or uses a descriptor it is given. It then reads or writes one SavedVolumeLabel
 * record and only logs failures. SaveVolumeLabel prefers the label of the file system on the
 * mounted letter, then the label saved earlier, then the label read from the resolved device.
 * LogMountedNowhere reads the record back to report which letter, if any, was saved.
 */
#include "client/partition/partition_names.h"

#include <string>

#include "client/mount/volume_mount_points.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "platform/volumes/partition_volumes.h"
#include "volume/helpers/mount_point.h"
#include "volume/helpers/program_context.h"
#include "volume/partition/state_folder.h"
#include "volume/partition/volume_label.h"

namespace cv::volume {
namespace {

constexpr size_t kGuidAt = 11;

// The label of the file system on the drive (index 0 to 23) as it is
// mounted now; false when the index is no letter or the drive cannot tell.
bool LetterLabel(int driveIndex, std::string& label) {
    if (driveIndex < 0 || driveIndex >= kLetterSlots) return false;
    // Builds a drive root such as "E:\" for slot 2; the saved-label test shows slot 2 as E.
    const std::string root = std::string(1, static_cast<char>(SlotLetterCode(driveIndex))) + ":\\";
    VolumeInformation information;
    // Any failure of the query, including a letter with no readable file system, makes
    // SaveVolumeLabel fall back to other sources.
    if (GetVolumeInformation(root.c_str(), information) != win32::kSuccess) return false;
    label = information.label;
    return true;
}

std::string DeviceLabel(std::string_view volumeName) {
    const std::optional<std::string> device = ResolveVolumePath(volumeName);
    // A name that cannot be resolved to a device gives an empty label rather than a failure.
    return device ? VolumeLabelOf(*device) : "";
}

bool OpenLabelFolder(UniqueFd& folder) {
    std::string why;
    // The reason text in why is used only for the log line.
    if (OpenPartitionStateFolder(folder, why) == win32::kSuccess) return true;
    CV_LOG(ProgramLogger(), "Partition state folder: %s\n", why.c_str());
    return false;
}

void WriteLabel(int folderFd, std::string_view volumeName, const SavedVolumeLabel& saved) {
    const std::string name(volumeName);
    CV_LOG(ProgramLogger(), "Writing volume <%s> label <%s> to registry\n", name.c_str(), saved.label.c_str());
    // The error is logged and then dropped; none of the callers returns a status.
    if (const uint32_t error = WriteSavedVolumeLabel(folderFd, volumeName, saved); error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Cannot save volume label in registry: error %u\n", error);
    }
}

}  // namespace

bool IsVolumeGuidName(std::string_view name) {
    // Only the first kGuidAt characters are compared, without regard to case. The rest of the
    // name, including the GUID itself, is not checked.
    return name.size() >= kGuidAt && (EqualsNoCase(name.substr(0, kGuidAt), "\\??\\Volume{") ||
                                      EqualsNoCase(name.substr(0, kGuidAt), "\\\\?\\Volume{"));
}

void SaveVolumeLabel(std::string_view volumeName, int driveIndex) {
    UniqueFd folder;
    if (!OpenLabelFolder(folder)) {
        CV_LOG(ProgramLogger(), "Cannot save volume label in registry: failed to open registry\n");
        return;
    }
    // The index is stored as given, even outside 0 to 23. The tests show both 30 and -1 written as
    // "B".
    SavedVolumeLabel saved{driveIndex, {}};
    if (!LetterLabel(driveIndex, saved.label)) {
        // The device of an encrypted partition shows no label of its own:
        // the label saved before (as its encryption started) is kept.
        SavedVolumeLabel before;
        // The earlier record wins over the device. The device label is read only when no record
        // can be read, and an encrypted device may give an empty label.
        saved.label = ReadSavedVolumeLabel(folder.get(), volumeName, before) == win32::kSuccess
                          ? before.label
                          : DeviceLabel(volumeName);
    }
    WriteLabel(folder.get(), volumeName, saved);
}

void SaveVolumeLabel(std::string_view volumeName, const std::filesystem::path& device, int driveIndex, int folderFd) {
    UniqueFd folder;
    // When the caller passes a descriptor, the own folder is never opened; it is used only when
    // folderFd is negative.
    if (folderFd < 0 && !OpenLabelFolder(folder)) {
        CV_LOG(ProgramLogger(), "Cannot save volume label in registry: failed to open registry\n");
        return;
    }
    // This overload always takes the label from the device, never from a letter or an earlier
    // record.
    WriteLabel(folderFd < 0 ? folder.get() : folderFd, volumeName, {driveIndex, VolumeLabelOf(device)});
}

bool ReadVolumeLabel(std::string_view volumeName, MountPoint& mountPoint, std::string& label) {
    UniqueFd folder;
    if (!OpenLabelFolder(folder)) {
        CV_LOG(ProgramLogger(), "Failed to read volume name from registry: cannot access registry\n");
        return false;
    }
    SavedVolumeLabel saved;
    if (ReadSavedVolumeLabel(folder.get(), volumeName, saved) != win32::kSuccess) return false;
    // The stored index goes into the mount point as it is; a record saved as "B" reads back as -1.
    // Outputs change only when the read succeeds.
    mountPoint.Set(saved.driveIndex, nullptr);
    label = saved.label;
    return true;
}

void LogMountedNowhere(std::string_view volumeName) {
    const std::string name(volumeName);
    MountPoint saved;
    std::string label;
    if (!ReadVolumeLabel(volumeName, saved, label)) {
        CV_LOG(ProgramLogger(), "Volume <%s> stays mounted nowhere: no letter is saved for it\n", name.c_str());
    } else if (const int index = saved.GetDriveIndex(); index >= 0 && index < kLetterSlots) {
        CV_LOG(ProgramLogger(), "Volume <%s> stays mounted nowhere: its saved letter is %c:\n", name.c_str(),
               static_cast<char>(SlotLetterCode(index)));
    } else {
        CV_LOG(ProgramLogger(), "Volume <%s> stays mounted nowhere: it had no letter\n", name.c_str());
    }
}

}  // namespace cv::volume
