// The control device's own codes: checks made in the requester's thread, the
// answers given at once, and the hand-over of long requests to the worker.
#include <algorithm>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/disk_shares.h"
#include "cvdrv/driver.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/mountdev/mount_points.h"
#include "cvdrv/requester_access.h"
#include "platform/base/record_fields.h"
#include "platform/kernel/system_thread.h"
#include "platform/volumes/drive_letter_set.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// Both bounds are inclusive.
bool IsLetterCode(uint32_t code) { return code >= kFirstLetterCode && code <= kLastLetterCode; }

// The characters of a wide name at `offset` up to its terminator, when that
// lies within `maxCharacters` and within `limit` bytes of the buffer.
bool TerminatedName(const uint8_t* buffer, size_t offset, size_t maxCharacters, size_t limit, std::u16string& out) {
    return cv::FieldText({buffer, limit}, {offset, maxCharacters}, out);
}

// A name for a log line: what lies there, terminated or not.
std::u16string LoggedName(const uint8_t* buffer, size_t offset, size_t limit) {
    std::u16string name;
    // The result is ignored: whatever FieldText left in name is logged, even when it found no
    // terminator.
    TerminatedName(buffer, offset, kMaxNameCharacters, limit, name);
    return name;
}

// A name field of kMaxNameCharacters: the name, cut to fit, and its terminator.
void WriteName(uint8_t* buffer, size_t offset, std::u16string_view name) {
    // One character is kept back for the terminator, so a name of kMaxNameCharacters characters
    // loses its last one.
    cv::PutFieldText(buffer, {offset, kMaxNameCharacters}, name.substr(0, kMaxNameCharacters - 1));
}

// A mount past its user's share of the slots is refused before it waits in the queue.
NTSTATUS QueueMount(CVDRV_EXTENSION& control, Request& request, uint32_t letterCode) {
    {
        // The share check runs under the control mutex, which is released before the request is
        // queued.
        std::lock_guard held(control.Mutex);
        if (!MountWithinShare(*control.SlotTable, request.requester(), letterCode)) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return vdrQueueControlRequest(control, request);
}

NTSTATUS MountImage(CVDRV_EXTENSION& control, Request& request) {
    // The record must be whole before any of its fields are read or written.
    if (request.InputLength() < sizeof(CVDRV_MOUNT_IMAGE)) return STATUS_INVALID_BUFFER_SIZE;
    uint8_t* buffer = request.SystemBuffer();
    // The requester's own process and thread ids replace whatever the caller put in these fields,
    // so the worker sees who really asked.
    cv::PutFieldValue<uint64_t>(buffer, offsetof(CVDRV_MOUNT_IMAGE, ProcessId), request.requester().pid);
    cv::PutFieldValue<uint64_t>(buffer, offsetof(CVDRV_MOUNT_IMAGE, ThreadId), request.requester().tid);
    // The letter code is the record's first 16-bit field.
    if (!IsLetterCode(cv::FieldValue<uint16_t>(buffer, 0))) return STATUS_INVALID_PARAMETER;
    return QueueMount(control, request, cv::FieldValue<uint16_t>(buffer, 0));
}

NTSTATUS Unmount(CVDRV_EXTENSION& control, Request& request) {
    // The letter code is the first byte of the input; a null buffer or empty input is refused
    // before it is read.
    if (request.SystemBuffer() == nullptr || request.InputLength() < 1 || !IsLetterCode(request.SystemBuffer()[0])) {
        return STATUS_INVALID_PARAMETER;
    }
    // Refused at once when the disk there now is another user's; the worker
    // asks again for the disk it finds when the request's turn comes.
    {
        // An empty slot passes this check; only a disk owned by someone else is refused here.
        std::lock_guard held(control.Mutex);
        const CVDRV_EXTENSION* disk = DiskExtensionOf(*SlotOfLetter(control, request.SystemBuffer()[0]));
        if (disk != nullptr && !RequesterOwnsDisk(request.requester(), *disk)) return STATUS_ACCESS_DENIED;
    }
    return vdrQueueControlRequest(control, request);
}

NTSTATUS MountVolume(CVDRV_EXTENSION& control, Request& request) {
    if (request.InputLength() < sizeof(CVDRV_MOUNT_VOLUME)) return STATUS_INVALID_BUFFER_SIZE;
    const uint8_t* buffer = request.SystemBuffer();
    std::u16string volume;
    // The volume name must end inside the input; the input's byte length also serves as the
    // character cap, and the limit keeps the read inside the buffer.
    if (buffer == nullptr ||
        !TerminatedName(buffer, offsetof(CVDRV_MOUNT_VOLUME, VolumeName), request.InputLength(), request.InputLength(),
                        volume) ||
        !IsLetterCode(cv::FieldValue<uint16_t>(buffer, 0))) {
        return STATUS_INVALID_PARAMETER;
    }
    // The record carries no requester identity, yet grants raw access to the
    // partition: only for a caller who may open its block device read-write.
    if (!RequesterMayOpenForWriting(request.requester(), PathOfName(volume))) {
        CVDRV_LOG("IOCTL_DISK_MOUNT_VOLUME: requester uid %u may not open '%S' for writing\n", request.requester().uid,
                  volume);
        return STATUS_ACCESS_DENIED;
    }
    return QueueMount(control, request, cv::FieldValue<uint16_t>(buffer, 0));
}

NTSTATUS DiskInfo(CVDRV_EXTENSION& control, Request& request) {
    // A short output buffer is reported first, as BUFFER_TOO_SMALL, even when the input is also
    // short; otherwise a short input gives INVALID_PARAMETER.
    if (request.OutputLength() < sizeof(CVDRV_DISK_INFO) || request.InputLength() < 2) {
        return request.OutputLength() < sizeof(CVDRV_DISK_INFO) ? STATUS_BUFFER_TOO_SMALL : STATUS_INVALID_PARAMETER;
    }
    std::lock_guard held(control.Mutex);  // across the service call, as the slot must not change
    uint8_t* buffer = request.SystemBuffer();
    // The letter code is the input's first 16-bit field; an unknown code gives no slot and an
    // empty slot gives no disk, and both end in INVALID_PARAMETER.
    Device** slot = SlotOfLetter(control, cv::FieldValue<uint16_t>(buffer, 0));
    CVDRV_EXTENSION* disk = slot ? DiskExtensionOf(*slot) : nullptr;
    if (disk == nullptr) return STATUS_INVALID_PARAMETER;
    auto info = std::make_unique<KDISK_DISK_INFO>();
    if (const KDISK_STATUS result = KDisk_QueryInfo(disk->CryptContext->ServiceHandle, *info);
        result != KDISK_SUCCESS) {
        CVDRV_LOG("KDisk_QueryInfo failed, %u\n", result);
        return STATUS_UNSUCCESSFUL;
    }
    // The answer is written field by field into the same system buffer the letter code came from.
    cv::PutFieldValue(buffer, offsetof(CVDRV_DISK_INFO, HashAlgorithm), info->HashAlgorithm);
    cv::PutFieldValue(buffer, offsetof(CVDRV_DISK_INFO, KeyAlgorithm), info->KeyAlgorithm);
    cv::PutFieldValue(buffer, offsetof(CVDRV_DISK_INFO, DataAlgorithm), info->DataAlgorithm);
    // Brace initialisation widens HeaderLength to 32 bits and would not compile if that narrowed
    // it.
    cv::PutFieldValue<uint32_t>(buffer, offsetof(CVDRV_DISK_INFO, HeaderLength), uint32_t{info->HeaderLength});
    request.SetInformation(sizeof(CVDRV_DISK_INFO));
    return STATUS_SUCCESS;
}

NTSTATUS ImageHeader(CVDRV_EXTENSION& control, Request& request) {
    {
        std::lock_guard held(control.Mutex);
        // Here the letter code is the input's first byte; a null buffer or empty input gives no
        // slot.
        Device** slot = request.SystemBuffer() && request.InputLength() >= 1
                            ? SlotOfLetter(control, request.SystemBuffer()[0])
                            : nullptr;
        const CVDRV_EXTENSION* disk = slot ? DiskExtensionOf(*slot) : nullptr;
        if (disk == nullptr) return STATUS_INVALID_PARAMETER;
        // The header is what an offline password guess needs.
        if (!RequesterOwnsDisk(request.requester(), *disk)) return STATUS_ACCESS_DENIED;
    }
    return vdrQueueControlRequest(control, request);
}

NTSTATUS BackupCopy(Request& request) {
    // Only the local system account may ask for a backup copy.
    if (!request.requester().IsLocalSystem()) return STATUS_ACCESS_DENIED;
    const uint32_t length = request.InputLength();
    CVDRV_LOG("IOCTL_DISK_BACKUP_COPY: input length=%u\n", length);
    // At least kBackupItemMinimum bytes must be there before the size and length fields are read.
    if (length < kBackupItemMinimum) {
        CVDRV_LOG("InputBufferLength < sizeof(BACKUP_ITEMDATA)(%u), return STATUS_INVALID_PARAMETER\n",
                  kBackupItemMinimum);
        return STATUS_INVALID_PARAMETER;
    }
    const uint8_t* buffer = request.SystemBuffer();
    const size_t imageAt = offsetof(BACKUP_ITEMDATA, ImageFileName);
    CVDRV_LOG("ImageFileName='%S'\n", LoggedName(buffer, imageAt, length));
    // The record's first 32-bit field is its own size and must equal the input length exactly.
    const uint32_t size = cv::FieldValue<uint32_t>(buffer, 0);
    if (size != length) {
        CVDRV_LOG("Data->Size=%u != InputBufferLength=%u, return STATUS_INVALID_PARAMETER\n", size, length);
        return STATUS_INVALID_PARAMETER;
    }
    // The 32-bit fields at offsets 8 and 12 are the two names' lengths in characters, read into 64
    // bits so the offset sum below cannot wrap.
    const uint64_t imageLength = cv::FieldValue<uint32_t>(buffer, 8);
    const uint64_t backupLength = cv::FieldValue<uint32_t>(buffer, 12);
    // The backup name is taken to begin 2 * imageLength bytes after the image name; an image
    // length of 10 puts it 20 bytes on.
    const uint64_t backupAt = imageAt + 2 * imageLength;
    // The backup name is logged only when it would begin inside the input.
    CVDRV_LOG("ImageFileName='%S', BackupFileName='%S'\n", LoggedName(buffer, imageAt, length),
              backupAt < length ? LoggedName(buffer, backupAt, length) : std::u16string());
    std::u16string image, backup;
    // A backup offset past the input is refused first; then each name must end within its length
    // plus one character and within the input.
    if (backupAt >= length || !TerminatedName(buffer, imageAt, imageLength + 1, length, image) ||
        !TerminatedName(buffer, backupAt, backupLength + 1, length, backup)) {
        CVDRV_LOG("Names invalid, return STATUS_INVALID_PARAMETER\n");
        return STATUS_INVALID_PARAMETER;
    }
    // The request is marked pending before KDisk_BackupImageAsync takes it, and the dispatch
    // answers STATUS_PENDING when the copy starts.
    request.MarkPending();
    return KDisk_BackupImageAsync(image, backup, request) == KDISK_SUCCESS ? STATUS_PENDING : STATUS_UNSUCCESSFUL;
}

NTSTATUS MountMap(CVDRV_EXTENSION& control, Request& request) {
    CVDRV_LOG("IOCTL_DISK_GET_MOUNT_MAP : inpLen=%d, outLen=%d\n", request.InputLength(), request.OutputLength());
    std::lock_guard held(control.Mutex);
    // Information is set to 8 before the size check, so a caller whose buffer is too small learns
    // the length it needs.
    request.SetInformation(sizeof(uint64_t));
    if (request.OutputLength() < sizeof(uint64_t)) {
        CVDRV_LOG("IOCTL_DISK_GET_MOUNT_MAP: status=0x%08X, irp.BufLen=%d, buflen=%d\n", STATUS_BUFFER_OVERFLOW,
                  request.OutputLength(), sizeof(uint64_t));
        return STATUS_BUFFER_OVERFLOW;
    }
    // Bits are set only for occupied slots; an empty table gives 0.
    uint64_t map = 0;
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        // Each occupied slot adds whatever bits MountMapOfSlot gives for its index.
        if (control.SlotTable->slots[slot] != nullptr) map |= cv::MountMapOfSlot(static_cast<int>(slot));
    }
    CVDRV_LOG("IOCTL_DISK_GET_MOUNT_MAP: Map = 0x%08X%08X\n", static_cast<uint32_t>(map >> 32),
              static_cast<uint32_t>(map));
    cv::PutFieldValue<uint64_t>(request.OutputBuffer(), 0, map);
    return STATUS_SUCCESS;
}

NTSTATUS MountInfoExtended(CVDRV_EXTENSION& control, Request& request) {
    CVDRV_LOG("IOCTL_DISK_GET_MOUNT_INFO_EXTENDED : inpLen=%d, outLen=%d\n", request.InputLength(),
              request.OutputLength());
    std::lock_guard held(control.Mutex);
    if (request.InputLength() < sizeof(uint32_t)) {
        CVDRV_LOG("IOCTL_DISK_GET_MOUNT_INFO_EXTENDED: status=0x%08X, irp.inBufLen=%d, inbuflen=%d\n",
                  STATUS_INVALID_PARAMETER, request.InputLength(), sizeof(uint32_t));
        return STATUS_INVALID_PARAMETER;
    }
    // The slot index is the input's first 32-bit field; as it is unsigned, a negative value
    // arrives as a large one and fails the range check.
    const uint32_t slot = cv::FieldValue<uint32_t>(request.SystemBuffer(), 0);
    CVDRV_LOG("IOCTL_DISK_GET_MOUNT_INFO_EXTENDED: driveNo = %d\n", slot);
    if (slot >= kSlotCount) return STATUS_INVALID_PARAMETER;
    // A short output buffer gets the record's full size as Information along with BUFFER_OVERFLOW.
    if (request.OutputLength() < sizeof(CVDRV_MOUNT_INFO_EXTENDED)) {
        request.SetInformation(sizeof(CVDRV_MOUNT_INFO_EXTENDED));
        CVDRV_LOG("IOCTL_DISK_GET_MOUNT_INFO_EXTENDED: status=0x%08X, irp.outBufLen=%d, outbuflen=%d\n",
                  STATUS_BUFFER_OVERFLOW, request.OutputLength(), sizeof(CVDRV_MOUNT_INFO_EXTENDED));
        return STATUS_BUFFER_OVERFLOW;
    }
    Device* device = control.SlotTable->slots[slot];
    if (device == nullptr) {
        CVDRV_LOG("IOCTL_DISK_GET_MOUNT_INFO_EXTENDED: drive %d is not mapped\n", slot);
        return STATUS_INVALID_PARAMETER;
    }
    CVDRV_LOG("IOCTL_DISK_GET_MOUNT_INFO_EXTENDED: drive %d is mapped\n", slot);
    CVDRV_EXTENSION* disk = device->ExtensionAs<CVDRV_EXTENSION>();
    if (disk == nullptr) return STATUS_INVALID_PARAMETER;
    uint8_t* out = request.OutputBuffer();
    // A disk without a folder reports kFolderMountedToLetter and an empty folder name.
    const bool hasFolder = !disk->mountFolderString.empty();
    const std::u16string_view folder = hasFolder ? std::u16string_view(disk->mountFolderString) : u"";
    cv::PutFieldValue<uint32_t>(out, offsetof(CVDRV_MOUNT_INFO_EXTENDED, FolderStatus),
                                hasFolder ? disk->mountFolderStatus : kFolderMountedToLetter);
    cv::PutFieldValue<int32_t>(out, offsetof(CVDRV_MOUNT_INFO_EXTENDED, SlotIndex), static_cast<int32_t>(slot));
    cv::PutFieldValue<uint32_t>(out, offsetof(CVDRV_MOUNT_INFO_EXTENDED, ReadOnly), disk->ReadOnly ? 1 : 0);
    WriteName(out, offsetof(CVDRV_MOUNT_INFO_EXTENDED, FolderName), folder);
    // Where another user keeps their image is theirs to know: the name stays empty.
    if (disk->CryptContext && RequesterOwnsDisk(request.requester(), *disk)) {
        WriteName(out, offsetof(CVDRV_MOUNT_INFO_EXTENDED, FileName), disk->CryptContext->FileName);
    }
    // A disk mounted only to a letter gets its fields filled, but the answer is INVALID_PARAMETER
    // with no Information length.
    if (!hasFolder) return STATUS_INVALID_PARAMETER;
    CVDRV_LOG("IOCTL_DISK_GET_MOUNT_INFO_EXTENDED(%d) (original '%S', len=%d) returns %d and '%S', length=%d\n", slot,
              disk->mountFolderString, disk->mountFolderString.size() * 2, disk->mountFolderStatus, folder,
              folder.size());
    request.SetInformation(sizeof(CVDRV_MOUNT_INFO_EXTENDED));
    return STATUS_SUCCESS;
}

void LogFolderSlot(int slot, const CVDRV_EXTENSION& disk) {
    CVDRV_LOG("pDO[%d]: Name='%S', status=%d, slotNum=%d\n", slot,
              disk.mountFolderString.empty() ? std::u16string_view(u"NULL") : disk.mountFolderString,
              disk.mountFolderStatus, disk.mountFolderSlotNumber);
}

NTSTATUS MoveToFolderSlot(CVDRV_EXTENSION& control, Request& request, const std::u16string& folder) {
    // The letter code is the single byte at the record's LetterCode offset.
    Device** letterSlot = SlotOfLetter(control, request.SystemBuffer()[offsetof(CVDRV_FOLDER_CONTROL, LetterCode)]);
    Device* device = letterSlot ? *letterSlot : nullptr;
    CVDRV_EXTENSION* disk = device ? device->ExtensionAs<CVDRV_EXTENSION>() : nullptr;
    if (disk == nullptr) return STATUS_INVALID_PARAMETER;
    if (!RequesterOwnsDisk(request.requester(), *disk)) return STATUS_ACCESS_DENIED;
    auto& slots = control.SlotTable->slots;
    // Only slots from kFirstFolderSlot on are searched, and the first empty one is taken.
    const auto free = std::find(slots.begin() + kFirstFolderSlot, slots.end(), nullptr);
    const int found = free == slots.end() ? -1 : static_cast<int>(free - slots.begin());
    CVDRV_LOG("IOCTL_DISK_MOUNT_FOLDER_CONTROL: free slot %d\n", found);
    if (found < 0) {
        CVDRV_LOG("IOCTL_DISK_MOUNT_FOLDER_CONTROL: Failed to find a free slot, perfoming cleanup\n");
        // With no free folder slot the disk is cleared, its letter slot is emptied and the request
        // is refused; the clearing status is only logged.
        const NTSTATUS cleared = vddClearDiskDriver(device);
        CVDRV_LOG("vddClearDiskStatus completed with status 0x%08x\n", cleared);
        *letterSlot = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    *free = device;
    CVDRV_LOG("IOCTL_DISK_MOUNT_FOLDER_CONTROL: Trying to fill the slot\n");
    disk->mountFolderString = folder;
    disk->mountFolderStatus = kFolderMountedToFolder;
    disk->mountFolderSlotNumber = found;
    // SlotEntry is pointed at the folder slot, so whatever reaches the slot through the context
    // finds the new one.
    if (disk->CryptContext) disk->CryptContext->SlotEntry = &*free;
    LogFolderSlot(found, *disk);
    *letterSlot = nullptr;
    // The reply is the folder slot's index.
    cv::PutFieldValue<uint32_t>(request.OutputBuffer(), 0, static_cast<uint32_t>(found));
    request.SetInformation(sizeof(uint32_t));
    return STATUS_SUCCESS;
}

NTSTATUS FindFolderSlot(CVDRV_EXTENSION& control, Request& request, const std::u16string& folder) {
    // The first disk in a folder slot whose folder string equals the given name exactly gives the
    // answer.
    for (uint32_t slot = kFirstFolderSlot; slot < kSlotCount; ++slot) {
        Device* device = control.SlotTable->slots[slot];
        CVDRV_EXTENSION* disk = device ? device->ExtensionAs<CVDRV_EXTENSION>() : nullptr;
        if (disk == nullptr) continue;
        LogFolderSlot(static_cast<int>(slot), *disk);
        if (disk->mountFolderString == folder) {
            cv::PutFieldValue<uint32_t>(request.OutputBuffer(), 0, slot);
            request.SetInformation(sizeof(uint32_t));
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS FolderControl(CVDRV_EXTENSION& control, Request& request) {
    CVDRV_LOG("IOCTL_DISK_MOUNT_FOLDER_CONTROL : inpLen=%d, outLen=%d\n", request.InputLength(),
              request.OutputLength());
    // The mutex is held across the whole request, including MoveToFolderSlot and FindFolderSlot.
    std::lock_guard held(control.Mutex);
    if (request.InputLength() < sizeof(CVDRV_FOLDER_CONTROL)) {
        CVDRV_LOG("IOCTL_DISK_MOUNT_FOLDER_CONTROL: status=0x%08X, irp.inBufLen=%d, inbuflen=%d\n",
                  STATUS_INVALID_PARAMETER, request.InputLength(), sizeof(CVDRV_FOLDER_CONTROL));
        return STATUS_INVALID_PARAMETER;
    }
    const uint8_t* buffer = request.SystemBuffer();
    const uint32_t operation = cv::FieldValue<uint32_t>(buffer, offsetof(CVDRV_FOLDER_CONTROL, Operation));
    const int32_t slot = cv::FieldValue<int32_t>(buffer, offsetof(CVDRV_FOLDER_CONTROL, SlotIndex));
    std::u16string folder;
    // The name is read before the output check so it can be logged; an unterminated name is
    // refused only after that check.
    const bool terminated = TerminatedName(buffer, offsetof(CVDRV_FOLDER_CONTROL, FolderName), kMaxNameCharacters,
                                           request.InputLength(), folder);
    CVDRV_LOG("IOCTL_DISK_MOUNT_FOLDER_CONTROL: driveNo = %d, FolderName='%S' status=%d\n", slot, folder, operation);
    if (request.OutputLength() < sizeof(uint32_t)) {
        request.SetInformation(sizeof(uint32_t));
        CVDRV_LOG("IOCTL_DISK_MOUNT_FOLDER_CONTROL: status=0x%08X, irp.outBufLen=%d, outbuflen=%d\n",
                  STATUS_BUFFER_OVERFLOW, request.OutputLength(), sizeof(uint32_t));
        return STATUS_BUFFER_OVERFLOW;
    }
    if (!terminated) return STATUS_INVALID_PARAMETER;
    switch (operation) {
        case kFolderMoveToSlot: return MoveToFolderSlot(control, request, folder);
        case kFolderFindSlot: return FindFolderSlot(control, request, folder);
        default:
            // An unknown operation gives ACCESS_DENIED when SlotIndex is in range and
            // INVALID_PARAMETER otherwise, so -1 gives INVALID_PARAMETER.
            return slot >= 0 && slot < static_cast<int32_t>(kSlotCount) ? STATUS_ACCESS_DENIED
                                                                        : STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS FlushBuffers(CVDRV_EXTENSION& control, Request& request) {
    CVDRV_LOG("IOCTL_DISK_FLUSH_BUFFERS : inpLen=%d, outLen=%d\n", request.InputLength(), request.OutputLength());
    std::lock_guard held(control.Mutex);
    if (request.InputLength() < sizeof(uint32_t)) {
        CVDRV_LOG("IOCTL_DISK_FLUSH_BUFFERS: status=0x%08X, irp.inBufLen=%d, inbuflen=%d\n", STATUS_INVALID_PARAMETER,
                  request.InputLength(), sizeof(uint32_t));
        return STATUS_INVALID_PARAMETER;
    }
    const uint32_t slot = cv::FieldValue<uint32_t>(request.SystemBuffer(), 0);
    CVDRV_LOG("IOCTL_DISK_FLUSH_BUFFERS: driveNo = %d\n", slot);
    // Information is set to 4 before the checks, so a too-small output buffer reports the length
    // needed.
    request.SetInformation(sizeof(uint32_t));
    if (request.OutputLength() < sizeof(uint32_t)) {
        CVDRV_LOG("IOCTL_DISK_FLUSH_BUFFERS: status=0x%08X, irp.outBufLen=%d, outbuflen=%d\n", STATUS_BUFFER_OVERFLOW,
                  request.OutputLength(), sizeof(uint32_t));
        return STATUS_BUFFER_OVERFLOW;
    }
    if (slot >= kSlotCount) {
        CVDRV_LOG("IOCTL_DISK_FLUSH_BUFFERS: driveNo %d out of bounds\n", slot);
        return STATUS_INVALID_PARAMETER;
    }
    Device* device = control.SlotTable->slots[slot];
    if (device == nullptr) {
        CVDRV_LOG("IOCTL_DISK_FLUSH_BUFFERS: slot %d is free\n", slot);
        return STATUS_INVALID_PARAMETER;
    }
    CVDRV_EXTENSION* disk = device->ExtensionAs<CVDRV_EXTENSION>();
    // A slot whose device has no extension is refused as if the requester did not own it.
    if (disk == nullptr || !RequesterOwnsDisk(request.requester(), *disk)) return STATUS_ACCESS_DENIED;
    CVDRV_LOG("IOCTL_DISK_FLUSH_BUFFERS: Trying to open drive\n");
    VolumeHandle volume;
    // The volume is opened by its Win32 name; when that fails, the request is answered with
    // ACCESS_DENIED.
    if (const NTSTATUS opened = vddOpenVolume(volume, disk->Win32NameString); !NT_SUCCESS(opened)) {
        CVDRV_LOG("IOCTL_DISK_FLUSH_BUFFERS: open corresponding volume '%S' failed, 0x%X.\n", disk->Win32NameString,
                  opened);
        return STATUS_ACCESS_DENIED;
    }
    // The flush's own outcome is not examined; success means only that the volume could be opened.
    vddFlushVolume(volume);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ControlDeviceControl(Device& device, Request& request) {
    // This extension holds the mutex and slot table that every handler below uses.
    CVDRV_EXTENSION& control = *device.ExtensionAs<CVDRV_EXTENSION>();
    switch (request.controlCode()) {
        case IOCTL_DISK_MOUNT_IMAGE: return MountImage(control, request);
        // A forced unmount goes through the same checks as a plain one.
        case IOCTL_DISK_UNMOUNT_FORCED:
        case IOCTL_DISK_UNMOUNT: return Unmount(control, request);
        case IOCTL_DISK_MOUNT_VOLUME: return MountVolume(control, request);
        case IOCTL_DISK_GET_DISK_INFO: return DiskInfo(control, request);
        case IOCTL_DISK_GET_IMAGE_HEADER: return ImageHeader(control, request);
        case IOCTL_DISK_BACKUP_COPY: return BackupCopy(request);
        case IOCTL_DISK_GET_MOUNT_MAP: return MountMap(control, request);
        case IOCTL_DISK_GET_MOUNT_INFO_EXTENDED: return MountInfoExtended(control, request);
        case IOCTL_DISK_MOUNT_FOLDER_CONTROL: return FolderControl(control, request);
        case IOCTL_DISK_FLUSH_BUFFERS: return FlushBuffers(control, request);
        // Any other code is refused as an invalid device request.
        default: return STATUS_INVALID_DEVICE_REQUEST;
    }
}

}  // namespace cvdrv
