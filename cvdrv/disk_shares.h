#pragma once
// How many of the driver's disks one user other than root may hold, so that
// nobody takes every drive letter: at most "DisksPerUser" disks of theirs on
// letters and folder slots together, and no mount of theirs may take the last
// "LettersKeptForRoot" free letters (DWORD settings under the driver's
// "Parameters"; 8 and 2 when absent). A user's disks are the slots they own:
// a mount is counted against them when it is queued and again when the
// control worker takes it, and a disk counts from the moment it takes its
// slot until the slot is freed (its dismount, or its failed mount), so no
// path leaves a share taken. Root and the driver's own requests are never
// bounded. A refusal is STATUS_INSUFFICIENT_RESOURCES.
#include <string_view>

#include "cvdrv/extension.h"
#include "platform/kernel/request.h"

namespace cvdrv {

// Reads the settings (absent or unreadable ones keep their defaults).
void vddReadDiskShares(std::u16string_view parametersPath, CvdrvDiskShares& shares);

// Whether a mount of `requester` on `letterCode` stays within their share;
// under the control mutex.
bool MountWithinShare(const CvdrvSlotTable& table, const cv::kernel::Requester& requester, uint32_t letterCode);

}  // namespace cvdrv
