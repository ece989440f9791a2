#include "client/partition/partition_names.h"

#include <string>

#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"
#include "volume/helpers/program_context.h"
#include "volume/helpers/mount_point.h"
#include "client/mount/volume_mount_points.h"

namespace cv::volume {
namespace {

constexpr const char* kVolumeInfoKey = "SOFTWARE\\Orvanta\\Cryvane\\VolumeInfo";
constexpr size_t kGuidAt = 11;
constexpr size_t kGuidLength = 36;

}  // namespace

bool IsVolumeGuidName(std::string_view name) {
    return name.size() >= kGuidAt && (EqualsNoCase(name.substr(0, kGuidAt), "\\??\\Volume{") ||
                                      EqualsNoCase(name.substr(0, kGuidAt), "\\\\?\\Volume{"));
}

void SaveVolumeLabel(std::string_view volumeName, int driveIndex) {
    const bool letter = driveIndex >= 0 && driveIndex < kLetterSlots;
    VolumeInformation information;
    if (letter) {
        const std::string root = std::string(1, static_cast<char>(SlotLetterCode(driveIndex))) + ":\\";
        GetVolumeInformation(root.c_str(), information);
    }
    reg::Key key;
    if (volumeName.size() <= kGuidAt ||
        reg::Key::Create(reg::Hive::LocalMachine, kVolumeInfoKey, key) != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Cannot save volume label in registry: failed to open registry\n");
        return;
    }
    const std::string guid(volumeName.substr(kGuidAt, kGuidLength));
    const std::string name(volumeName);
    CV_LOG(ProgramLogger(), "Writing volume <%s> label <%s> to registry\n", name.c_str(), information.label.c_str());
    const char letterChar = letter ? static_cast<char>(SlotLetterCode(driveIndex)) : 'B';
    if (const uint32_t error = key.SetString(guid, std::string(1, letterChar) + information.label);
        error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Cannot save volume label in registry: error %u\n", error);
    }
}

}  // namespace cv::volume
