/*
 * Decides whether a key change may open an image file that may be mounted. ReleaseMountedImage
 * looks the image up, then tries the current key on the header the driver reads. If the key does
 * not fail there, it asks the user to dismount the disk. FacadeMountedImages supplies those three
 * steps from the drive facade and the driver, and MakeMountedImages is how callers get one.
 */
#include "cvhub/keychange/mounted_image_release.h"

#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/drives/disk_folder.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "client/drives/disk_identity.h"
#include "volume/headerfile/change_password.h"
#include "client/mount/mounted_header.h"
#include "volume/headerfile/header_backup.h"
#include "volume/helpers/message_boxes.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

class FacadeMountedImages : public MountedImages {
public:
    explicit FacadeMountedImages(VirtualDriveOperations& drives) : drives_(drives) {}

    // Matches through SameDisk rather than plain string equality, and returns the first mounted
    // image that matches.
    std::optional<MountedDisk> Find(const std::string& imagePath) override {
        for (const MountedImage& image : drives_.GetMountedImages()) {
            if (volume::SameDisk(image.imagePath, imagePath)) return MountedDisk{image.slot, image.mountPoint};
        }
        return std::nullopt;
    }
    bool ReadHeader(int slot, std::vector<uint8_t>& block) override {
        // A return value of 0 from CopyMountedImageHeader is success. Any other value counts as an
        // unreadable header.
        return volume::CopyMountedImageHeader(slot, block) == 0;
    }
    bool Dismount(int slot) override {
        const bool dismounted = drives_.UnmountWithQuestion(slot, true);
        // The mount-state change is signalled after every attempt, whether or not the disk went
        // away.
        SignalMountStateChanged();
        return dismounted;
    }

private:
    VirtualDriveOperations& drives_;
};

}  // namespace

std::unique_ptr<MountedImages> MakeMountedImages(VirtualDriveOperations& drives) {
    return std::make_unique<FacadeMountedImages>(drives);
}

MountedImageStep ReleaseMountedImage(MountedImages& images, const std::string& imagePath, const void* currentKey,
                                     uint32_t currentLength) {
    const std::optional<MountedDisk> disk = images.Find(imagePath);
    if (!disk) return MountedImageStep::kFree;
    CV_LOG(Log(), "The image is mounted on %s\n", disk->mountPoint.c_str());
    // A header the driver cannot give leaves the key to be tried on the file.
    std::vector<uint8_t> block;
    // Only a readable header that the key fails on stops here. An unreadable header, or any other
    // test result, goes on to the question.
    if (images.ReadHeader(disk->slot, block) &&
        volume::TestKeyOnHeaderBlock(block, currentKey, currentLength) == volume::kChangePasswordWrongKey) {
        return MountedImageStep::kWrongKey;
    }
    const std::string question = ProgramText("STR_CHANGEKEY_MOUNTED") + "\n" + DiskPlaceText(disk->mountPoint) +
                                 "\n\n" + ProgramText("STR_CHANGEKEY_DISMOUNT");
    // Any answer other than kIdYes keeps the disk mounted and the key unchanged.
    if (volume::ShowBox({question, volume::kProductName, volume::BoxIcon::kQuestion, volume::BoxButtons::kYesNo}) !=
        volume::kIdYes) {
        CV_LOG(Log(), "The user keeps the disk mounted: the key is not changed\n");
        return MountedImageStep::kKept;
    }
    if (!images.Dismount(disk->slot)) {
        CV_LOG(Log(), "The disk was not dismounted: the key is not changed\n");
        volume::ShowBox({ProgramText("STR_CHANGEKEY_NOT_DISMOUNTED"), volume::kProductName,
                         volume::BoxIcon::kInformation, volume::BoxButtons::kOk});
        return MountedImageStep::kKept;
    }
    // The disk is gone, so ChangePassword may now open the file itself.
    return MountedImageStep::kFree;
}

}  // namespace cv::hub
