#pragma once
// Whether a partition key opens a partition before it is mounted: the same
// check as the operations in place make (key_probe.h) on the volume opened
// for reading only, in whole sectors of the volume, whatever their size.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/share_file.h"
#include "volume/partition/key_packet.h"
#include "volume/partition/volume_sectors.h"

namespace cv::volume {

// Opens the partition `volumeName` (a volume name in any form, or a block
// device's path) for reading, sharing it, with its geometry (sectors of 512
// bytes for a regular file) and the path it opened. False when it cannot,
// `error` (when given) then the Win32 error: access denied when the user
// may not open the partition, or may not read the disks its name could lie on.
bool OpenPartitionForReading(std::string_view volumeName, files::File& volume, VolumeGeometry& geometry,
                             std::string& device, uint32_t* error = nullptr);

// True when the start of the partition `volumeName` (a volume name in any
// form, or a block device's path) decrypts under the decrypted packet's key
// with `scrambleFlags` to a plain one; while a cut first chunk of an
// encryption waits for its recovery (cut_start.h), when the progress file
// holds the digest of the key with `scrambleFlags`. False, logged, for a
// volume that cannot be opened or read, a data algorithm without a cipher,
// or a context that cannot be made.
bool CheckPartitionKey(std::string_view volumeName, const PartitionKeyPacket& packet, uint32_t scrambleFlags);

// The scramble flags the key opens the partition with: 0 (the scrambler
// applied), else 1 (sectors encrypted without it); none when neither.
std::optional<uint32_t> ProvePartitionKey(std::string_view volumeName, const PartitionKeyPacket& packet);

}  // namespace cv::volume
