#pragma once
// The two 64-byte key sources of key building, each read into a caller's
// page-locked buffer of 64 bytes.
#include <cstdint>

namespace cv::volume {

// The token object through the token access layer: kKeyBuildOk or
// kKeyBuildTokenFailed.
uint32_t ReadTokenObject(const char* objectName, const char* pin, void* owner, uint32_t tokenFlags, uint8_t* key);

// The key file's first 64 bytes: kKeyBuildOk or a key-file status, with the
// boxes and retries of kKeyBuildInteractive.
uint32_t ReadKeyFile(const char* path, uint32_t buildFlags, const char* caption, uint8_t* key);

}  // namespace cv::volume
