#pragma once
// Checks of the requester that the driver makes in place of the kernel's
// impersonation: whether its process still exists, whether it may open a
// partition's block device for reading and writing, and whether a disk is
// theirs. The identity is the one the kernel reported for the connection.
#include <string>
#include <string_view>

#include "cvdrv/extension.h"
#include "platform/kernel/request.h"

namespace cvdrv {

// The block device or file a partition mount names: its volume name
// resolved, or the absolute path behind "\??\", "\\?\" or "\DosDevices\"
// (cv::ResolveVolumePath); empty when it names none.
std::string PathOfName(std::u16string_view name);

bool RequesterProcessExists(uint32_t pid);

// Root may; others only when the block device grants them read and write as
// its owner, through its group (primary or supplementary) or as anyone.
bool RequesterMayOpenForWriting(const cv::kernel::Requester& requester, const std::string& path);

// A disk's owner and root may dismount it, move it to a folder, flush it, and
// read its header and image name; others only see that it is there.
bool RequesterOwnsDisk(const cv::kernel::Requester& requester, const CVDRV_EXTENSION& disk);

}  // namespace cvdrv
