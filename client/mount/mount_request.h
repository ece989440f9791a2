#pragma once
// MountRequest: one mount as the mount dialog and the other mount callers
// (automount, the command line, hot keys, permanent disks, the creation
// wizard, the decoy mount, the temporary disk) fill it. The drive facade
// and the mount library take it as it stands; the library fills the
// driver's record from it.
#include <cstdint>
#include <string>

namespace cv::volume {

// Key material a caller built (MakePassword, KeyBuild) for a mount or a
// creation, or a decrypted partition key packet; it stays the caller's.
struct KeyMaterial {
    const void* bytes = nullptr;
    uint32_t length = 0;
};

// Every member has an initializer, so designated initializers may leave any out.
struct MountRequest {
    int slot = -1;            // a drive letter's slot (0 C: to 23 Z:); -1: `folder`
    std::string folder{};     // the empty folder to mount on when `slot` is -1
    std::string imagePath{};  // the image file, or a partition's volume name ("\\?\Volume{...}")
    bool readOnly = false;
    bool autolaunch = false;  // run the new disk's start-up programs
    // KeyModeFlags: the key sources. The facade mounts with `key` built from
    // them and keeps them in the disk's record; the library reads the token
    // object and the key file itself when their bits are set, and takes `key`
    // as the password when the password bit is.
    uint32_t keyMode = 0;
    std::string tokenObject{};
    std::string keyFile{};
    KeyMaterial key{};

    // Mounted on the folder: no letter's slot asked for, and a folder named.
    bool FolderMode() const { return slot < 0 && !folder.empty(); }
};

}  // namespace cv::volume
