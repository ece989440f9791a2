// What the driver says about its slots: the mount map, the folder and image
// of a slot, what a drive letter holds.
#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <vector>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/last_error.h"
#include "platform/base/record_fields.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "platform/volumes/drive_letter_set.h"
#include "volume/helpers/program_context.h"
#include "client/mount/driver_calls.h"
#include "client/mount/mount_library.h"

namespace cv::volume {
namespace {

// The prefix the driver puts before the names it stores; it is stripped before a name is shown.
constexpr std::u16string_view kDosDevices = u"\\DosDevices\\";
// Stripped only from a letter disk's image name, and only after the DOS-devices prefix has been
// removed.
constexpr std::u16string_view kNetwork = u"\\Device\\Mup";

// Strips the prefix once when present, else returns the name unchanged; for example
// u"\\DosDevices\\/img" becomes u"/img".
std::u16string_view WithoutPrefix(std::u16string_view name, std::u16string_view prefix) {
    return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

// The folder of a slot as the programs show it: without the driver's prefix
// and without the trailing "/".
std::string FolderText(std::u16string_view folder) {
    // Every trailing "/" is dropped but a lone "/" is kept, so "\DosDevices\/mnt/x/" gives
    // "/mnt/x" and "\DosDevices\/" gives "/".
    folder = WithoutPrefix(folder, kDosDevices);
    while (folder.size() > 1 && folder.back() == u'/') folder.remove_suffix(1);
    return Utf8Of(folder);
}

// The extended information of a slot: the driver's status word, read-only
// flag, folder and image name.
struct SlotRecord {
    // The driver's FolderStatus word; CVGetMountInfo passes it on as the kind of a folder slot.
    uint32_t status = 0;
    bool readOnly = false;
    std::u16string folder;
    std::u16string image;
};

// Sends the slot index as a 32-bit input; a reply shorter than the whole extended record is
// rejected, and the status then comes from DriverErrorStatus of the call's error.
int ReadSlotRecord(int slot, SlotRecord& out) {
    const uint32_t input = static_cast<uint32_t>(slot);
    std::vector<uint8_t> record(sizeof(cvdrv::CVDRV_MOUNT_INFO_EXTENDED));
    uint32_t returned = 0;
    const uint32_t error = CallDriver(cvdrv::IOCTL_DISK_GET_MOUNT_INFO_EXTENDED, &input, sizeof input, record.data(),
                                      static_cast<uint32_t>(record.size()), &returned);
    if (error != win32::kSuccess || returned < record.size()) {
        CV_LOG(ProgramLogger(), "Call the driver failed with error=%d...\n", int(error));
        return DriverErrorStatus(error);
    }
    using cvdrv::CVDRV_MOUNT_INFO_EXTENDED;
    out.status = FieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_INFO_EXTENDED, FolderStatus));
    out.readOnly = FieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_INFO_EXTENDED, ReadOnly)) != 0;
    // A name the driver left unterminated counts as far as its field goes.
    FieldText(record, {offsetof(CVDRV_MOUNT_INFO_EXTENDED, FolderName), cvdrv::kMaxNameCharacters}, out.folder);
    FieldText(record, {offsetof(CVDRV_MOUNT_INFO_EXTENDED, FileName), cvdrv::kMaxNameCharacters}, out.image);
    CV_LOG(ProgramLogger(), "IOCTL_DISK_GET_INFO_EXTENDED is OK, result=%d, length=%d, returns %d and '%s'\n",
           int(error), int(returned), int(out.status), Utf8Of(out.folder).c_str());
    return kMountOk;
}

// IOCTL_DISK_GET_MOUNT_INFO of the disk on the letter: its read-only flag and
// image name. Another user's disk tells neither: not ours to describe (6).
int ReadLetterRecord(int slot, CVMountInfo& out) {
    // Opens the letter's own device through the "\\.\X:" name CVGetMountInfo has already written,
    // not the control device; a failed open reads as another user's disk.
    const std::unique_ptr<devio::DeviceHandle> disk = devio::DeviceHandle::Open(out.device);
    if (!disk) return kMountNotOurDisk;
    // The read-only byte and the name, at most 2047 characters and a terminator.
    std::vector<uint8_t> record(1 + 2 * cvdrv::kMaxNameCharacters);
    uint32_t returned = 0;
    if (!disk->DeviceIoControl(cvdrv::IOCTL_DISK_GET_MOUNT_INFO, nullptr, 0, record.data(),
                               static_cast<uint32_t>(record.size()), &returned)) {
        const uint32_t error = GetLastError();
        CV_LOG(ProgramLogger(), "IOCTL_DISK_GET_MOUNT_INFO of slot %d failed, err=%d\n", slot, int(error));
        return error == win32::kAccessDenied ? kMountNotOurDisk : kMountFailed;
    }
    // A reply of two bytes or fewer carries the read-only byte and no name, so the disk is not
    // described.
    if (returned <= 2) return kMountNotOurDisk;
    out.readOnly = record[0] != 0;
    std::u16string image;
    // The name starts at byte 1 and takes (returned - 1) / 2 characters; a reply of 21 bytes gives
    // 10 characters.
    FieldText({record.data(), returned}, {1, (returned - 1) / 2}, image);
    const std::u16string_view name = WithoutPrefix(WithoutPrefix(image, kDosDevices), kNetwork);
    CopyText(out.imageName, sizeof out.imageName, Utf8Of(name));
    return kMountOk;
}

}  // namespace

// Each mounted slot has its bit in the map, which SlotInMountMap tests; a null map gives 1000.
int CVGetCvdrvMountMap(uint64_t* map) {
    if (map == nullptr) return kMountBadLetter;
    if (!DriverLoaded()) return kMountNoDriver;
    CV_LOG(ProgramLogger(), "CVGetCvdrvMountMap()\n");
    CV_LOG(ProgramLogger(), "Calling the driver...\n");
    const uint32_t error = CallDriver(cvdrv::IOCTL_DISK_GET_MOUNT_MAP, nullptr, 0, map, sizeof *map);
    if (error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Call the driver failed with error=%d...\n", int(error));
        return DriverErrorStatus(error);
    }
    CV_LOG(ProgramLogger(), "IOCTL_DISK_GET_MOUNT_MAP is OK and returns %" PRIX64 "\n", *map);
    return kMountOk;
}

// A null status gives 1000 and a null folder 1001; the image buffer is optional, and both names
// are copied as UTF-8 into 2048-byte buffers.
int CVGetCvdrvMountFolder(int slot, int* status, char folder[2048], char image[2048]) {
    if (status == nullptr) return kMountBadLetter;
    if (folder == nullptr) return kMountBadName;
    if (!DriverLoaded()) return kMountNoDriver;
    SlotRecord record;
    if (const int result = ReadSlotRecord(slot, record); result != kMountOk) return result;
    *status = static_cast<int>(record.status);
    CopyText(folder, 2048, Utf8Of(record.folder));
    if (image != nullptr) CopyText(image, 2048, Utf8Of(record.image));
    return kMountOk;
}

int CVGetMountInfo(int slot, CVMountInfo* out) {
    // Slots below kLetterSlots are drive letters, the rest folder slots; the output is zeroed
    // before the driver check, so an absent driver leaves it empty.
    if (out == nullptr || slot < 0 || slot >= kDriverSlots) return kMountBadLetter;
    std::memset(out, 0, sizeof *out);
    if (!DriverLoaded()) return kMountNoDriver;
    if (slot < kLetterSlots) {
        const char letter = static_cast<char>(SlotLetterCode(slot));
        // Kind 1 marks a letter; the mount point and device names are built from the slot's letter
        // before the disk itself is asked.
        out->kind = 1;
        std::snprintf(out->mountPoint, sizeof out->mountPoint, "%c:", letter);
        std::snprintf(out->device, sizeof out->device, "\\\\.\\%c:", letter);
        return ReadLetterRecord(slot, *out);
    }
    SlotRecord record;
    if (const int result = ReadSlotRecord(slot, record); result != kMountOk) return result;
    const std::string folder = FolderText(record.folder);
    // A folder slot's kind is the driver's status word as it stands.
    out->kind = static_cast<int>(record.status);
    out->readOnly = record.readOnly ? 1 : 0;
    CopyText(out->mountPoint, sizeof out->mountPoint, folder);
    // The device name is rebuilt from the cleaned folder, so it never carries a trailing "/".
    CopyText(out->device, sizeof out->device, "\\DosDevices\\" + folder);
    CopyText(out->imageName, sizeof out->imageName, Utf8Of(WithoutPrefix(record.image, kDosDevices)));
    return kMountOk;
}

bool CVIsSlotMounted(int slot) {
    if (!DriverLoaded()) {
        CV_LOG(ProgramLogger(), "Driver not loaded!\n");
        return false;
    }
    uint64_t map = 0;
    // An out-of-range slot or a failed map query answers false, the same as an unmounted slot, and
    // nothing is logged.
    if (slot < 0 || slot >= kDriverSlots ||
        CallDriver(cvdrv::IOCTL_DISK_GET_MOUNT_MAP, nullptr, 0, &map, sizeof map) != win32::kSuccess) {
        return false;
    }
    return SlotInMountMap(map, slot);
}

}  // namespace cv::volume
