#pragma once
// Key material: the byte string that opens a volume, built from up to three
// sources in this order without gaps - the source bytes (for a text
// password its UTF-16LE characters), the 64 bytes of a token object, and the
// first 64 bytes of a key file - into a caller's 512-byte buffer whose rest
// is zero. Nothing of it, nor its length, ever reaches a log.
#include <cstdint>

namespace cv::volume {

inline constexpr uint32_t kKeyMaterialSize = 512;
inline constexpr uint32_t kKeyPartSize = 64;
// The longest text password, in UTF-16 characters.
inline constexpr uint32_t kMaxPasswordCharacters = 127;

// Key-building flags.
enum KeyBuildFlags : uint32_t {
    kKeyBuildRefuseIdentical = 1,  // refuse two equal 64-byte keys among the sources
    kKeyBuildInteractive = 2,      // explain key-file problems in boxes, offer to insert removable media
    kKeyBuildRememberFolder = 4,   // the key file's folder becomes the last key folder
};

// KeyBuild's results.
enum KeyBuildStatus : uint32_t {
    kKeyBuildOk = 0,
    kKeyBuildBadSource = 1,  // a source size without a source, or more than the 512 bytes hold
    kKeyBuildNoSource = 2,
    kKeyBuildIdentical = 3,    // identical keys refused (box shown)
    kKeyBuildNoMemory = 4,     // no page-locked memory
    kKeyBuildTokenFailed = 5,  // no token device, not exactly one token, selection, PIN or read failed, not 64 bytes
    kKeyBuildFileError = 6,
    kKeyBuildFileShort = 7,     // fewer than 64 bytes
    kKeyBuildFileNotReady = 8,  // the file's medium is not there
    kKeyBuildFileNotFound = 9,  // the file or its folder does not exist
};

// The size of each part of built key material.
struct KeyBuildSizes {
    uint32_t source;
    uint32_t token;    // 64 or 0
    uint32_t keyFile;  // 64 or 0
};
static_assert(sizeof(KeyBuildSizes) == 12);

// Builds key material into out (512 bytes) and its length. The token object
// is read from the configured token plug-in ("KeyPath" with its settings)
// with `tokenFlags` and `owner` (a QWidget* or null) for the token layer's
// dialogs; `pin` is entered first when not empty. Key-file boxes (flag 2)
// carry `caption`. On any failure all 512 bytes and the length are zero.
uint32_t KeyBuild(uint8_t* out, uint32_t* length, const void* source, uint32_t sourceSize, const char* objectName,
                  const char* pin, const char* keyFile, void* owner, uint32_t tokenFlags, uint32_t buildFlags,
                  const char* caption, KeyBuildSizes* sizes);

// The work of KeyBuild, which leaves the output as far as it got on failure.
uint32_t _KeyBuild(uint8_t* out, uint32_t* length, const void* source, uint32_t sourceSize, const char* objectName,
                   const char* pin, const char* keyFile, void* owner, uint32_t tokenFlags, uint32_t buildFlags,
                   const char* caption, KeyBuildSizes* sizes);

// The front end of the key dialogs: the sources whose KeyModeFlags bit is set
// in kmode, the text password (UTF-8, at most 127 UTF-16 characters; longer
// or invalid text is refused) as its UTF-16LE characters, no PIN, every
// token operation flag, boxes and the last key folder (flags 6, or 7 when
// identical keys are refused). False on any failure, logged.
bool MakePassword(uint32_t kmode, uint8_t* out, uint32_t* length, const char* textPassword, const char* objectName,
                  const char* keyFile, bool refuseIdenticalKeys, KeyBuildSizes* sizes);

}  // namespace cv::volume
