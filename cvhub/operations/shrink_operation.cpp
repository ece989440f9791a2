/*
 * Decides whether a mounted image may be turned into a sparse file, and performs that shrink after
 * asking the user. ExamineShrinkTarget gathers three facts about the image and its mounted disk,
 * and CanShrink combines them. ShrinkImage asks first, calls the virtual driver's CompressToSparse
 * for the slot, and then shows each box that ShrinkResultBoxes lists for the result.
 */
#include "cvhub/operations/shrink_operation.h"

#include <filesystem>

#include "cvhub/operations/operation_messages.h"
#include "cvhub/wizard/target_volume.h"
#include "client/drives/virtual_driver.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "client/mount/volume_mount_points.h"
#include "client/partition/partition_names.h"
#include "cvhub/common/program_text.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

}  // namespace

// The shrink is offered only when all three facts hold: the target is an image file rather than a
// partition, the drive holding the file supports holes, and the mounted disk is NTFS.
bool CanShrink(const ShrinkTarget& target) { return !target.partition && target.imageDriveHoles && target.diskIsNtfs; }

ShrinkTarget ExamineShrinkTarget(const std::string& imagePath, int slot) {
    ShrinkTarget target;
    target.partition = volume::IsVolumeGuidName(imagePath);
    // A partition has no image file and no holding drive, so the other two facts stay false and
    // CanShrink refuses it.
    if (target.partition) return target;
    target.imageDriveHoles = SupportsHoles(std::filesystem::path(imagePath).parent_path().string());
    const std::string root = volume::GetSlotMountPointName(slot);
    volume::VolumeInformation information;
    // An empty mount point name or a failing volume query leaves diskIsNtfs false instead of
    // failing the examination.
    target.diskIsNtfs = !root.empty() && volume::GetVolumeInformation(root.c_str(), information) == 0 &&
                        information.fileSystem == "NTFS";
    return target;
}

bool CanShrinkImage(const std::string& imagePath, int slot) { return CanShrink(ExamineShrinkTarget(imagePath, slot)); }

int ShrinkImage(int slot) {
    CV_LOG(Log(), "DrivePage: User wants to shrink volume by converting it to sparse file\n");
    volume::BoxRequest question{ProgramText("STR_SHRINK_WARNING"), volume::kProductName, volume::BoxIcon::kQuestion,
                                volume::BoxButtons::kYesNo};
    if (volume::ShowBox(question) != volume::kIdYes) {
        CV_LOG(Log(), "User decided not to shrink volume due to the dismount warning\n");
        return 0;
    }
    const int result = volume::VirtualDriver().CompressToSparse(slot);
    int answer = 0;
    // Every box is shown in turn, and only the last one's answer is returned; for a memory
    // failure, for example, that is the second box's answer.
    for (const ShrinkBox& box : ShrinkResultBoxes(result)) {
        answer = volume::ShowBox({ProgramText(box.key), volume::kProductName, box.icon, volume::BoxButtons::kOk});
    }
    return answer;
}

}  // namespace cv::hub
