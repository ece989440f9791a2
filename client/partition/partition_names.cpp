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

// The label the partition shows now: on its drive's file system, or else
// the one libblkid reads on the device.
std::string CurrentLabel(std::string_view volumeName, int driveIndex) {
    if (driveIndex >= 0 && driveIndex < kLetterSlots) {
        const std::string root = std::string(1, static_cast<char>(SlotLetterCode(driveIndex))) + ":\\";
        VolumeInformation information;
        return GetVolumeInformation(root.c_str(), information) == win32::kSuccess ? information.label : "";
    }
    const std::optional<std::string> device = ResolveVolumePath(volumeName);
    return device ? VolumeLabelOf(*device) : "";
}

bool OpenLabelFolder(UniqueFd& folder) {
    std::string why;
    if (OpenPartitionStateFolder(folder, why) == win32::kSuccess) return true;
    CV_LOG(ProgramLogger(), "Partition state folder: %s\n", why.c_str());
    return false;
}

}  // namespace

bool IsVolumeGuidName(std::string_view name) {
    return name.size() >= kGuidAt && (EqualsNoCase(name.substr(0, kGuidAt), "\\??\\Volume{") ||
                                      EqualsNoCase(name.substr(0, kGuidAt), "\\\\?\\Volume{"));
}

void SaveVolumeLabel(std::string_view volumeName, int driveIndex) {
    UniqueFd folder;
    if (!OpenLabelFolder(folder)) {
        CV_LOG(ProgramLogger(), "Cannot save volume label in registry: failed to open registry\n");
        return;
    }
    const SavedVolumeLabel saved{driveIndex, CurrentLabel(volumeName, driveIndex)};
    const std::string name(volumeName);
    CV_LOG(ProgramLogger(), "Writing volume <%s> label <%s> to registry\n", name.c_str(), saved.label.c_str());
    if (const uint32_t error = WriteSavedVolumeLabel(folder.get(), volumeName, saved); error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Cannot save volume label in registry: error %u\n", error);
    }
}

bool ReadVolumeLabel(std::string_view volumeName, MountPoint& mountPoint, std::string& label) {
    UniqueFd folder;
    if (!OpenLabelFolder(folder)) {
        CV_LOG(ProgramLogger(), "Failed to read volume name from registry: cannot access registry\n");
        return false;
    }
    SavedVolumeLabel saved;
    if (ReadSavedVolumeLabel(folder.get(), volumeName, saved) != win32::kSuccess) return false;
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
