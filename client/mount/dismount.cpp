// CVDismount: a slot's disk dismounted by force, or softly after a pause,
// and the folder it was mounted on released once the driver let it go.
#include <chrono>
#include <thread>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/program_context.h"
#include "client/mount/driver_calls.h"
#include "client/mount/mount_library.h"
#include "client/mount/volume_mount_points.h"

namespace cv::volume {
namespace {

// Programs that just closed their last file on the disk get a moment.
constexpr auto kSoftPause = std::chrono::milliseconds(500);

}  // namespace

int CVDismount(int slot, bool forced) {
    if (!DriverLoaded()) return kMountNoDriver;
    if (slot < 0 || slot >= kDriverSlots) {
        CV_LOG(ProgramLogger(), "CVDismount: can't get mount info for slot=%d\n", slot);
        return kMountFailed;
    }
    // A free slot is no work, and no call of the driver.
    if (!CVIsSlotMounted(slot)) return kMountOk;
    CVMountInfo info{};
    if (CVGetMountInfo(slot, &info) != kMountOk) {
        CV_LOG(ProgramLogger(), "CVDismount: can't get mount info for slot=%d\n", slot);
        return kMountFailed;
    }
    const uint8_t code = static_cast<uint8_t>(SlotLetterCode(slot));
    if (forced) {
        if (CallDriver(cvdrv::IOCTL_DISK_UNMOUNT_FORCED, &code, 1, nullptr, 0) != win32::kSuccess) return kMountFailed;
    } else {
        std::this_thread::sleep_for(kSoftPause);
        if (const uint32_t error = CallDriver(cvdrv::IOCTL_DISK_UNMOUNT, &code, 1, nullptr, 0);
            error != win32::kSuccess) {
            // Busy: files are open on the volume; anything else is no "in use".
            return error == win32::kBusy ? kMountBusy : kMountFailed;
        }
    }
    // Only once the driver let go: a refused soft dismount leaves both. The
    // driver's dismount took the file system off the folder already; this
    // clears what may be left of the link.
    if (info.kind == 2) {
        CV_LOG(ProgramLogger(), "::DeleteVolumeMountPoint('%s')\n", info.mountPoint);
        if (const uint32_t error = DeleteVolumeMountPoint(info.mountPoint); error != win32::kSuccess) {
            CV_LOG(ProgramLogger(), "::DeleteVolumeMountPoint('%s') returns err=%d\n", info.mountPoint, int(error));
        }
    }
    NotifyShellDriveRemove(info.mountPoint);
    return kMountOk;
}

}  // namespace cv::volume
