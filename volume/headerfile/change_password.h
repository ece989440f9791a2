#pragma once
// Changing the key of an image: its header block decoded with the old key
// material and written again under the new one; the master key, the
// scrambler data and every data sector stay. The test-only form checks a
// key against an image and changes nothing.
#include <cstdint>
#include <span>
#include <string>

namespace cv::volume {

enum ChangePasswordResult : int {
    kChangePasswordOk = 0,        // the old key opens the header (and, writing, it was rewritten)
    kChangePasswordFailed = 1,    // open, read, memory, encoding or writing failed; GetLastError says why
    kChangePasswordWrongKey = 2,  // the old key does not open the header
};

// Bytes read from the start of the image: one read, whatever the header's length.
inline constexpr uint32_t kChangePasswordReadSize = 8192;

// write false: the test-only form, the image opened for reading shared with
// readers, the new key not used (callers pass none). write true: opened for
// reading and writing without sharing, the new block written through the
// header writer and read back decoding under the new key.
int ChangePassword(const std::string& imagePath, const void* oldKey, uint32_t oldLength, const void* newKey,
                   uint32_t newLength, bool write);

// The test-only form on a header block already read (a mounted disk's, as
// the driver reads it for its owner): kChangePasswordOk, ...WrongKey, or
// ...Failed for a block that is no header.
int TestKeyOnHeaderBlock(std::span<const uint8_t> block, const void* key, uint32_t length);

}  // namespace cv::volume
