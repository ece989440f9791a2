#pragma once
// Destroying an image file so that its header (and with it every key) cannot
// be read back.
#include <cstdint>
#include <string_view>

namespace cv::volume {

// Opens the file for writing without sharing (a file in use, such as a
// mounted image, is refused with 32), overwrites its first 4096 bytes eight
// times - zeros, 0xFF bytes, then six passes of random bytes from the cipher
// host's default plug-in - each pass written past the page cache where the
// file system allows and synced, and deletes it. A read-only file of the
// caller's own gets its owner's write bit first. 0 on success, else the Win32
// error of the failed step; a file is deleted only after every pass succeeded.
uint32_t WipeAndDeleteFile(std::string_view path);

}  // namespace cv::volume
