#pragma once
// Changing an image's key: its header block is decoded with the old key
// material and encoded again under the new one; the master key, the
// algorithms and every data sector stay. The test form only checks that the
// old key opens the header and changes nothing.
#include <cstdint>
#include <string>

namespace cv::volume {

enum ChangePasswordResult : int {
    kChangePasswordOk = 0,
    kChangePasswordFailed = 1,    // the file cannot be opened or read, memory, encoding or writing (last error kept)
    kChangePasswordWrongKey = 2,  // the old key does not open the header
};

// With write false the new key is not used (pass none); the image is opened
// for reading, shared with other readers. With write true it is opened for
// reading and writing without sharing (a mounted image is refused), and the
// new block is on stable storage when 0 is returned.
int ChangePassword(const std::string& imagePath, const void* oldKey, uint32_t oldLength, const void* newKey,
                   uint32_t newLength, bool write);

}  // namespace cv::volume
