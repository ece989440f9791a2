#include "tests/system/mount_client.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/mount_manager.h"

namespace cv::system_test {
namespace {

uint32_t Call(uint32_t code, const void* input, uint32_t length) {
    const auto driver = devio::DeviceHandle::Open("\\\\.\\cvdrv");
    if (driver == nullptr) return GetLastError();
    uint32_t returned = 0;
    return driver->DeviceIoControl(code, input, length, nullptr, 0, &returned) ? win32::kSuccess : GetLastError();
}

}  // namespace

std::vector<uint8_t> PasswordKeyMaterial(std::string_view password) {
    std::u16string characters;
    Utf8ToUtf16(password, characters);
    std::vector<uint8_t> material;
    for (const char16_t c : characters) {
        material.push_back(uint8_t(c & 0xFF));
        material.push_back(uint8_t(c >> 8));
    }
    return material;
}

uint32_t MountImage(char letter, const std::filesystem::path& image, std::string_view password, bool readOnly) {
    std::u16string name;
    if (!Utf8ToUtf16("\\DosDevices\\" + image.string(), name) || name.size() >= cvdrv::kMaxNameCharacters) {
        return win32::kInvalidParameter;
    }
    const std::vector<uint8_t> key = PasswordKeyMaterial(password);
    // Large and zeroed: the record is built on the heap, as the library's
    // page-locked buffer.
    auto record = std::make_unique<cvdrv::CVDRV_MOUNT_IMAGE>();
    const uint16_t letterCode = uint16_t(letter);
    const uint32_t keyLength = uint32_t(key.size()), readOnlyFlag = readOnly ? 1 : 0;
    std::memcpy(&record->LetterCode, &letterCode, sizeof letterCode);
    std::memcpy(record->Key, key.data(), key.size());
    std::memcpy(&record->KeyLength, &keyLength, sizeof keyLength);
    std::memcpy(&record->ReadOnly, &readOnlyFlag, sizeof readOnlyFlag);
    std::memcpy(record->ImageFileName, name.data(), name.size() * sizeof(char16_t));
    const uint32_t result = Call(cvdrv::IOCTL_DISK_MOUNT_IMAGE, record.get(), sizeof *record);
    std::memset(record->Key, 0, sizeof record->Key);
    return result;
}

uint32_t Dismount(char letter, bool forced) {
    const uint8_t letterCode = uint8_t(letter);
    return Call(forced ? cvdrv::IOCTL_DISK_UNMOUNT_FORCED : cvdrv::IOCTL_DISK_UNMOUNT, &letterCode, 1);
}

std::filesystem::path LetterFolder(char letter) { return MountManager::DefaultDrivesFolder() / std::string(1, letter); }

bool IsMountPoint(const std::filesystem::path& folder) {
    struct stat self {}, parent {};
    return ::stat(folder.c_str(), &self) == 0 && ::stat((folder / "..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

std::vector<std::filesystem::path> DiskFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(DiskExport::DefaultFolder(), error)) {
        files.push_back(entry.path());
    }
    return files;
}

}  // namespace cv::system_test
