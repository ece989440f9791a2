#pragma once
// Mounting an encrypted partition through the drive facade, without a user
// interface: whether its state allows a mount, the facade's record, and the
// message each facade status shows. The partition mount dialog and the
// start-up mounting of the permanent list both go through here.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "client/mount/mount_request.h"
#include "volume/helpers/mount_point.h"
#include "volume/partition/key_packet.h"
#include "volume/partition/partition_status.h"

namespace cv::volume {

// The text key of the message that refuses to mount a partition in `state`,
// or null when it may be mounted: an unfinished decryption or re-encryption
// leaves sectors under two keys ("STR_PART_INCOMPATIBLE"), a partition
// whose state cannot be read may be anything ("STR_PART_DAMAGED"), and one
// the user may not open is not the user's to mount ("STR_PART_OPENDISK").
const char* PartitionMountRefusal(PartitionState state);

// The state of the partition `volumeName` (a volume name in any form, or a
// block device's path) from its start and its files in the state folder;
// PARTST_NOACCESS when the user may not open it (or read the disk table
// that names it), PARTST_UNKNOWN when it cannot be opened otherwise.
PartitionState PartitionStateOf(std::string_view volumeName);

// The facade's request for the mount: the letter's slot (-1 for none) or
// the folder, writable, the volume name as image path, the decrypted packet
// as the key.
MountRequest PartitionMountRequest(const std::string& volumeName, const PartitionKeyPacket& packet,
                                   const MountPoint& mountPoint);

// The message a facade status other than kDriveOk shows.
struct PartitionMountMessage {
    const char* key;   // the text key
    bool systemError;  // with the system's text of the last error
    bool statusName;   // with the facade's name of the status
};
PartitionMountMessage MessageOfPartitionMount(int status);

// The facade's Mount (CVirtualDriver::Mount); its status.
using PartitionFacadeMount = std::function<int(const MountRequest& request)>;

// Mounts the partition with the decrypted packet through `mount` (auto-launch
// as the "Startup" setting says). True only for kDriveOk; any other status
// shows its message (an error box) and is false.
bool MountPartition(const std::string& volumeName, const PartitionKeyPacket& packet, const MountPoint& mountPoint,
                    const PartitionFacadeMount& mount);

// The partition mount's OK once the packet is read and decrypted: a state
// that refuses a mount shows its message; a key that opens the partition
// neither with the scrambler nor without it shows "STR_PART_INVKEY"; then
// MountPartition. True when mounted.
bool MountOpenedPartition(const std::string& volumeName, const PartitionKeyPacket& packet, const MountPoint& mountPoint,
                          const PartitionFacadeMount& mount);

}  // namespace cv::volume
