/*
 * Shared plumbing for the mount entry points. DriverLoaded runs LoadDrivers and reports whether
 * the handle exists. CallDriver sends one control code through that handle but loads nothing
 * itself, so callers check DriverLoaded first. Two mappers turn driver and key-builder errors into
 * mount statuses, and CopyText fills fixed buffers.
 */
#include "client/mount/driver_calls.h"

#include <cstring>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "client/install/driver_loading.h"
#include "client/mount/mount_library.h"
#include "volume/keys/key_build.h"

namespace cv::volume {

bool DriverLoaded() {
    LoadDrivers();
    return DriverHandle() != nullptr;
}

uint32_t CallDriver(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                    uint32_t* returned) {
    devio::DeviceHandle* driver = DriverHandle();
    if (driver == nullptr) return win32::kInvalidHandle;
    uint32_t bytes = 0;
    const bool done = driver->DeviceIoControl(code, input, inputLength, output, outputLength, &bytes);
    // The byte count is passed on even when the call failed.
    if (returned != nullptr) *returned = bytes;
    // The thread's last error is read right after the call, before anything else can overwrite it.
    return done ? win32::kSuccess : GetLastError();
}

// Any error not listed collapses to kMountFailed.
int DriverErrorStatus(uint32_t error) {
    if (error == win32::kCrc) return kMountWrongKey;
    if (error == win32::kInvalidFunction) return kMountInvalidImage;
    if (error == win32::kFileCorrupt) return kMountImageDamaged;
    if (error == win32::kDiskFull) return kMountNoRoomForRecord;
    return kMountFailed;
}

int KeyBuildMountStatus(uint32_t status) {
    switch (status) {
        case kKeyBuildNoMemory: return kMountNoMemory;
        case kKeyBuildTokenFailed: return kMountTokenUnreadable;
        case kKeyBuildFileError: return kMountKeyFileUnreadable;
        case kKeyBuildFileShort: return kMountKeyFileShort;
        case kKeyBuildFileNotReady: return kMountKeyNotReady;
        case kKeyBuildFileNotFound: return kMountKeyFileMissing;
        default: return kMountFailed;
    }
}

// Example: "aé" followed by "b" (bytes 61 C3 A9 62) into 3 bytes gives length 2; text[2] is the
// continuation byte A9, so length drops to 1 and only "a" is copied. An empty text or one that
// fits is copied whole.
void CopyText(char* out, size_t size, std::string_view text) {
    if (size == 0) return;
    // size - 1 keeps one byte for the terminator.
    size_t length = std::min(text.size(), size - 1);
    // Not inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
    while (length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

}  // namespace cv::volume
