/*
 * Builds the driver control records the system tests send, in the byte layouts of the cvdrv
 * structures, and shows where mounts appear on this system. Each request goes through Control on a
 * fresh handle and returns the Win32 error; the record builders fill a zeroed record field by
 * field at its offsets. MountMap, LetterFolder, IsMountPoint and DiskFiles read back the driver's
 * slot bitmap, the letter folders and the exported disk files.
 */
#include "tests/system/mount_client.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/last_error.h"
#include "platform/base/record_fields.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/mount_manager.h"

namespace cv::system_test {
namespace {

constexpr const char* kControlDevice = "\\\\.\\cvdrv";

}  // namespace

// No state carries between calls; a failed open returns the last error as the open left it.
uint32_t Control(std::string_view device, uint32_t code, const std::vector<uint8_t>& input,
                 std::vector<uint8_t>* output, uint32_t capacity) {
    const auto handle = devio::DeviceHandle::Open(device);
    if (handle == nullptr) return GetLastError();
    std::vector<uint8_t> received(capacity);
    uint32_t returned = 0;
    // An empty input or a zero capacity passes a null buffer, so a call that returns nothing needs
    // no buffer.
    const bool done = handle->DeviceIoControl(code, input.empty() ? nullptr : input.data(), uint32_t(input.size()),
                                              capacity ? received.data() : nullptr, capacity, &returned);
    // The last error is read right after the call, before anything else can overwrite it.
    const uint32_t error = done ? uint32_t(win32::kSuccess) : GetLastError();
    if (output != nullptr) {
        // Capping at capacity keeps the resize within what the buffer held, even if the reported
        // count is larger.
        received.resize(std::min(returned, capacity));
        *output = std::move(received);
    }
    return error;
}

std::vector<uint8_t> PartitionMountRecord(char letter, const std::filesystem::path& device,
                                          const ImageKeyMaterial& key) {
    using cvdrv::CVDRV_MOUNT_VOLUME;
    // Zero-filled, so every field not set below stays zero.
    std::vector<uint8_t> record(sizeof(CVDRV_MOUNT_VOLUME), 0);
    uint8_t* at = record.data();
    PutFieldValue<uint16_t>(at, offsetof(CVDRV_MOUNT_VOLUME, LetterCode), uint16_t(letter));
    PutFieldBytes(at, offsetof(CVDRV_MOUNT_VOLUME, HashAlgorithm), &key.HashAlgo, sizeof key.HashAlgo);
    PutFieldBytes(at, offsetof(CVDRV_MOUNT_VOLUME, DataAlgorithm), &key.DataAlgo, sizeof key.DataAlgo);
    PutFieldBytes(at, offsetof(CVDRV_MOUNT_VOLUME, ScramblerIv), key.ScramblerIV, sizeof key.ScramblerIV);
    PutFieldBytes(at, offsetof(CVDRV_MOUNT_VOLUME, MasterKey), key.MasterKey, sizeof key.MasterKey);
    PutFieldValue<uint32_t>(at, offsetof(CVDRV_MOUNT_VOLUME, BytesPerSector), key.SectorSize);
    PutFieldChars(at, offsetof(CVDRV_MOUNT_VOLUME, VolumeName), u"\\??\\" + device.u16string());
    return record;
}

uint64_t MountMap() {
    std::vector<uint8_t> map;
    // Anything but exactly 8 bytes counts as unreadable.
    if (Control(kControlDevice, cvdrv::IOCTL_DISK_GET_MOUNT_MAP, {}, &map, 8) != win32::kSuccess || map.size() != 8) {
        // All ones, so a failure never reads as an empty map, which is 0.
        return ~0ull;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, map.data(), 8);
    return bits;
}

std::vector<uint8_t> PasswordKeyMaterial(std::string_view password) {
    std::u16string characters;
    Utf8ToUtf16(password, characters);
    std::vector<uint8_t> material;
    for (const char16_t c : characters) {
        // Low byte first: "AB" gives 41 00 42 00, and é (U+00E9) gives E9 00.
        material.push_back(uint8_t(c & 0xFF));
        material.push_back(uint8_t(c >> 8));
    }
    return material;
}

std::vector<uint8_t> MountImageRecord(char letter, const std::filesystem::path& image, std::string_view password,
                                      bool readOnly, const std::filesystem::path& folder) {
    // Empty when a name does not fit its field.
    std::u16string name, folderName;
    // With the prefix, /tmp/d.img becomes \DosDevices\/tmp/d.img; a name must be shorter than
    // kMaxNameCharacters, so one of exactly that length is refused too.
    if (!Utf8ToUtf16("\\DosDevices\\" + image.string(), name) || !Utf8ToUtf16(folder.string(), folderName) ||
        name.size() >= cvdrv::kMaxNameCharacters || folderName.size() >= cvdrv::kMaxNameCharacters) {
        return {};
    }
    const std::vector<uint8_t> key = PasswordKeyMaterial(password);
    std::vector<uint8_t> record(sizeof(cvdrv::CVDRV_MOUNT_IMAGE), 0);
    using cvdrv::CVDRV_MOUNT_IMAGE;
    PutFieldValue<uint16_t>(record.data(), offsetof(CVDRV_MOUNT_IMAGE, LetterCode), uint16_t(letter));
    PutFieldBytes(record.data(), offsetof(CVDRV_MOUNT_IMAGE, Key), key.data(), key.size());
    PutFieldValue<uint32_t>(record.data(), offsetof(CVDRV_MOUNT_IMAGE, KeyLength), uint32_t(key.size()));
    PutFieldValue<uint32_t>(record.data(), offsetof(CVDRV_MOUNT_IMAGE, ReadOnly), readOnly ? 1 : 0);
    PutFieldChars(record.data(), offsetof(CVDRV_MOUNT_IMAGE, ImageFileName), name);
    PutFieldChars(record.data(), offsetof(CVDRV_MOUNT_IMAGE, FolderName), folderName);
    return record;
}

uint32_t MountImage(char letter, const std::filesystem::path& image, std::string_view password, bool readOnly,
                    const std::filesystem::path& folder) {
    std::vector<uint8_t> record = MountImageRecord(letter, image, password, readOnly, folder);
    // A name that did not fit is reported as a bad parameter without calling the driver.
    if (record.empty()) return win32::kInvalidParameter;
    const uint32_t result = Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_IMAGE, record);
    // The record holds the password's key bytes; they are cleared before its memory is freed.
    std::fill(record.begin(), record.end(), 0);
    return result;
}

uint32_t Dismount(char letter, bool forced) {
    // The letter travels as the only input byte.
    return Control(kControlDevice, forced ? cvdrv::IOCTL_DISK_UNMOUNT_FORCED : cvdrv::IOCTL_DISK_UNMOUNT,
                   {uint8_t(letter)});
}

std::filesystem::path LetterFolder(char letter) { return MountManager::DefaultDrivesFolder() / std::string(1, letter); }

bool IsMountPoint(const std::filesystem::path& folder) {
    struct stat self {
    }, parent{};
    // A folder on another device than its parent has a file system mounted on it; the root folder,
    // its own parent, never counts.
    return ::stat(folder.c_str(), &self) == 0 && ::stat((folder / "..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

std::vector<std::filesystem::path> DiskFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The error_code form turns a missing folder into an empty list rather than an exception;
    // entries come in directory order, unsorted.
    for (const auto& entry : std::filesystem::directory_iterator(DiskExport::DefaultFolder(), error)) {
        files.push_back(entry.path());
    }
    return files;
}

}  // namespace cv::system_test
