#pragma once
// ImageCreateRequest: everything the creation wizard collects for a new
// image, page by page as each Next succeeds. The caller owns it (and the
// locked buffer the password goes into); the drive facade writes, mounts and
// formats the image it describes.
#include <cstdint>
#include <string>

#include "cvcipher/crypt_types.h"
#include "volume/imagefile/create_image.h"

namespace cv::volume {

// File systems of new images, in the order the creation wizard lists them.
// ext4 is this system's own file system (the temporary disk's too): it keeps
// Unix owners and modes, where FAT and NTFS are mounted for one user.
inline constexpr uint32_t kNewFileSystemFat = 0;
inline constexpr uint32_t kNewFileSystemNtfs = 1;
inline constexpr uint32_t kNewFileSystemExt4 = 2;
inline constexpr uint32_t kNewFileSystemCount = 3;

// The name a new image's file system is shown and formatted with ("FAT",
// "NTFS", "ext4"); empty for a value that names none.
inline const char* NewFileSystemName(uint32_t fileSystem) {
    constexpr const char* kNames[kNewFileSystemCount] = {"FAT", "NTFS", "ext4"};
    return fileSystem < kNewFileSystemCount ? kNames[fileSystem] : "";
}

// The password buffer's size: the caller's locked 512-byte block.
inline constexpr uint32_t kRequestPasswordSize = 512;

struct ImageCreateRequest {
    std::string path;                         // full path of the new image file
    uint64_t size = 0;                        // volume size in bytes, a multiple of 1024
    uint32_t fileSystem = kNewFileSystemFat;  // kNewFileSystem*
    uint32_t SizeMode = kSizeVariable;        // ImageSizeMode
    CryptGuid keyAlgorithm{};                 // encrypts the header's key fields
    CryptGuid dataAlgorithm{};                // encrypts the sectors
    CryptGuid hashAlgorithm{};                // of the key derivation
    char* password = nullptr;                 // caller's locked buffer of kRequestPasswordSize bytes, NUL-terminated
    uint32_t passwordLength = 0;              // 0: no text password
    std::string tokenObject;                  // empty: no electronic key
    std::string keyFile;                      // empty: no key file

    // The key sources (KeyModeFlags): 1 password, 2 token object, 4 key file.
    uint32_t KeyMode() const {
        return (passwordLength != 0 ? 1u : 0u) | (!tokenObject.empty() ? 2u : 0u) | (!keyFile.empty() ? 4u : 0u);
    }
};

}  // namespace cv::volume
