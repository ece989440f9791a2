/*
 * Sets how many of the driver's disks a user other than root may hold, and decides whether one
 * more mount of theirs fits. vddReadDiskShares fills CvdrvDiskShares from the registry and clamps
 * each value. MountWithinShare reads the slot table, which the header says is under the control
 * mutex. It counts the slots whose disk's owner is the requester's uid. For a letter slot, it also
 * counts letters that are neither taken nor still linked.
 */
#include "cvdrv/disk_shares.h"

#include <algorithm>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/driver.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/log/log_settings.h"
#include "platform/kernel/object_namespace.h"

namespace cvdrv {

using namespace cv::kernel;

void vddReadDiskShares(std::u16string_view parametersPath, CvdrvDiskShares& shares) {
    RegistryKey key;
    if (NT_SUCCESS(vddOpenKey(parametersPath, key))) {
        uint32_t value = 0;
        // The clamp keeps both limits within the table: a DisksPerUser setting of 1000 becomes
        // kSlotCount.
        if (NT_SUCCESS(vddQueryDword(key, "DisksPerUser", value))) shares.disksPerUser = std::min(value, kSlotCount);
        if (NT_SUCCESS(vddQueryDword(key, "LettersKeptForRoot", value))) {
            shares.lettersKeptForRoot = std::min(value, kFirstFolderSlot);
        }
    }
    // This is logged even when the key cannot be opened, so the defaults then show here.
    CVDRV_LOG("Disks per user: %u, letters kept for root: %u\n", shares.disksPerUser, shares.lettersKeptForRoot);
}

bool MountWithinShare(const CvdrvSlotTable& table, const Requester& requester, uint32_t letterCode) {
    // Kernel-mode and local-system requests skip both checks.
    if (!requester.IsUserMode() || requester.IsLocalSystem()) return true;
    const auto& slots = table.slots;
    const auto owned = std::count_if(slots.begin(), slots.end(), [&requester](Device* device) {
        const CVDRV_EXTENSION* disk = DiskExtensionOf(device);
        return disk != nullptr && disk->CryptContext->OwnerUid == requester.uid;
    });
    // The check is >=, so a user already holding disksPerUser disks is refused. With the default
    // of 8, an eighth disk is allowed and a ninth is not.
    if (uint32_t(owned) >= table.shares.disksPerUser) {
        CVDRV_LOG("Mount of uid %u refused: %u disks of theirs are mounted\n", requester.uid, uint32_t(owned));
        return false;
    }
    // The subtraction is unsigned, so only codes inside the letter range get the free-letter
    // check.
    if (letterCode - kFirstLetterCode < kFirstFolderSlot) {
        // A letter whose disk moved to a folder slot stays linked to it until
        // its owner removes the link: not free for anyone meanwhile.
        uint32_t freeLetters = 0;
        for (uint32_t code = kFirstLetterCode; code < kFirstLetterCode + kFirstFolderSlot; ++code) {
            freeLetters += slots[code - kFirstLetterCode] == nullptr && ResolveDevice(DriveLetterLink(code)) == nullptr;
        }
        // The check is <=, so the mount must leave the kept letters free. With 2 kept, 3 free
        // letters allow the mount and 2 refuse it.
        if (freeLetters <= table.shares.lettersKeptForRoot) {
            CVDRV_LOG("Mount of uid %u refused: %u free letters are left, kept for root\n", requester.uid, freeLetters);
            return false;
        }
    }
    return true;
}

}  // namespace cvdrv
