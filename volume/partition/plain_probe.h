#pragma once
// Whether the start of a volume is plain: the one test behind a partition's
// state in the list and the key checks of its operations and mount (run on
// the decrypted start). A boot sector alone is not enough here: ext4 and
// most Linux volumes start with zeros, and their signatures lie further on.
#include <cstddef>
#include <cstdint>
#include <span>

namespace cv::volume {

// How much of a volume's start the test reads.
inline constexpr size_t kPlainProbeBytes = 512 * 1024;

// An NTFS or FAT boot sector: a jump (0xEB or 0xE9) and 55 AA at 510.
bool LooksLikeBootSector(std::span<const uint8_t> sector);

// Plain: the start (at most kPlainProbeBytes, from sector 0) holds a boot
// sector or a signature libblkid knows (file systems, swap, RAID, LVM, LUKS).
bool IsPlainStart(std::span<const uint8_t> start);

}  // namespace cv::volume
