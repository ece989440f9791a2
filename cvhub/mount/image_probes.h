#pragma once
// What the mount dialog reads of an image file before it mounts it: whether
// an interrupted re-encryption left its state file beside it or its marker
// in it, whether it is an image of
// the legacy format, and whether the path names a file at all. Each reads
// from offset 0, opened for reading while others may read; a file that
// cannot be opened gives false.
#include <cstdint>
#include <string>

namespace cv::hub {

// The first dword of an image under re-encryption (little-endian).
inline constexpr uint32_t kRecryptMarker = 0x12345678;

// A re-encryption state file beside the image ("<image>.recrypting"), or
// the marker at the start of a file of at least 64 bytes.
bool IsImageBeingRecrypted(const std::string& path);
// The legacy signature - 10 00 00 00 00 0C "1RDV" 01 00 - at the start of a
// file of at least 512 bytes.
bool IsLegacyImage(const std::string& path);
// The path names a regular file (after symbolic links): something an image
// can be; folders, devices, FIFOs and sockets are not.
bool IsImageFile(const std::string& path);

}  // namespace cv::hub
