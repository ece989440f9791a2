// A disk device's own codes (geometry, partition, verification, mount info)
// and the mount manager's queries and link notifications, and its read and
// write entry.
#include <cstring>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvdrv/disk_codes.h"
#include "cvdrv/driver.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/log/driver_log.h"
#include "cvdrv/log/ioctl_names.h"
#include "cvdrv/requester_access.h"
#include "cvdrv/rwportal/rwportal.h"
#include "platform/base/record_fields.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// The volume size for the partition codes, from the service.
NTSTATUS VolumeSize(const CVDRV_DISK_CONTEXT& context, uint64_t& size) {
    auto info = std::make_unique<KDISK_DISK_INFO>();
    if (const KDISK_STATUS result = KDisk_QueryInfo(context.ServiceHandle, *info); result != KDISK_SUCCESS) {
        CVDRV_LOG("KDisk_QueryInfo failed, 0x%x\n", result);
        return STATUS_UNSUCCESSFUL;
    }
    size = info->VolumeSize;
    return STATUS_SUCCESS;
}

// PARTITION_INFORMATION: offset, length, hidden sectors, number, type, boot, recognized, rewrite.
void PutPartition(uint8_t* out, uint64_t size, uint8_t type) {
    // The partition is reported as starting 512 bytes in, with its length equal to the service's
    // volume size, hidden sectors 0 and partition number 1.
    cv::PutFieldValue<uint64_t>(out, 0, 512);
    cv::PutFieldValue<uint64_t>(out, 8, size);
    cv::PutFieldValue<uint32_t>(out, 16, 0);
    cv::PutFieldValue<uint32_t>(out, 20, 1);
    out[24] = type;
    out[25] = 0;
    out[26] = 1;
    out[27] = 0;
}

// Answers both partition codes. For the layout, a count of 1 at offset 0 and a zero signature at
// offset 4 come first, then one 32-byte entry at offset 8 (8 + 32 = 40 = kDriveLayoutLength); for
// partition info, only the entry is written. A buffer smaller than that size is refused before the
// service is asked.
NTSTATUS PartitionInfo(Request& request, CVDRV_DISK_CONTEXT& context, bool layout) {
    const uint32_t needed = layout ? kDriveLayoutLength : kPartitionInfoLength;
    if (request.OutputLength() < needed) return STATUS_BUFFER_TOO_SMALL;
    uint64_t size = 0;
    if (const NTSTATUS status = VolumeSize(context, size); !NT_SUCCESS(status)) return status;
    uint8_t* out = request.OutputBuffer();
    // The whole record is zeroed first, so the signature and the entry's padding bytes never carry
    // stale buffer contents.
    std::memset(out, 0, needed);
    if (layout) {
        cv::PutFieldValue<uint32_t>(out, 0, 1);  // partition count; signature 0
        PutPartition(out + 8, size, context.PartitionType);
    } else {
        PutPartition(out, size, context.PartitionType);
    }
    request.SetInformation(needed);
    return STATUS_SUCCESS;
}

// Answers with a u16 byte count followed by the name's characters. The name is the device name
// after its second backslash, so "\Device\CvdrvE0000000000000003" gives the 22 characters
// "CvdrvE0000000000000003", which is 44 bytes and needs a 46-byte buffer.
NTSTATUS QueryUniqueId(Request& request, CVDRV_EXTENSION& extension) {
    CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_UNIQUE_ID entered\n");
    if (request.OutputLength() < 4) {
        CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_UNIQUE_ID returns STATUS_INVALID_PARAMETER : len < sizeof\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(request.OutputBuffer(), 0, request.OutputLength());
    const std::u16string_view name = extension.ntDriverNameString;
    const size_t first = name.find(u'\\');
    // When there is no first backslash, the search for a second one is skipped and npos carries
    // through to the refusal below.
    const size_t second = first == std::u16string_view::npos ? first : name.find(u'\\', first + 1);
    if (second == std::u16string_view::npos) {
        CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_UNIQUE_ID returns STATUS_INVALID_PARAMETER : DevName == NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    const std::u16string_view id = name.substr(second + 1);
    const uint16_t length = static_cast<uint16_t>(id.size() * 2);
    cv::PutFieldValue<uint16_t>(request.OutputBuffer(), 0, length);
    // When the buffer is too short for the name, only the length field is filled in, so the caller
    // can learn the size it needs and ask again.
    if (request.OutputLength() < length + 2u) {
        request.SetInformation(4);
        CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_UNIQUE_ID returns STATUS_BUFFER_OVERFLOW\n");
        return STATUS_BUFFER_OVERFLOW;
    }
    cv::PutFieldChars(request.OutputBuffer(), 2, id);
    request.SetInformation(length + 2u);
    CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_UNIQUE_ID returns STATUS_SUCCESS and name '%S'\n", id);
    return STATUS_SUCCESS;
}

// Same layout and overflow handling as the unique-id answer, but with the full device name.
NTSTATUS QueryDeviceName(Request& request, CVDRV_EXTENSION& extension) {
    CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_DEVICE_NAME entered\n");
    if (request.OutputLength() < 4) {
        CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_DEVICE_NAME return STATUS_INVALID_PARAMETER\n");
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(request.OutputBuffer(), 0, request.OutputLength());
    const uint16_t length = static_cast<uint16_t>(extension.ntDriverNameString.size() * 2);
    cv::PutFieldValue<uint16_t>(request.OutputBuffer(), 0, length);
    if (request.OutputLength() < length + 2u) {
        request.SetInformation(4);
        CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_DEVICE_NAME return STATUS_BUFFER_OVERFLOW\n");
        return STATUS_BUFFER_OVERFLOW;
    }
    cv::PutFieldChars(request.OutputBuffer(), 2, extension.ntDriverNameString);
    request.SetInformation(length + 2u);
    CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_DEVICE_NAME ended and returns '%S'\n", extension.ntDriverNameString);
    return STATUS_SUCCESS;
}

// Output layout: a flag byte at 0, the u16 name length at 2 and the name at 4. That makes 6 bytes
// the smallest buffer that can hold the header.
NTSTATUS QuerySuggestedLinkName(Request& request, CVDRV_EXTENSION& extension) {
    CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME entered\n");
    if (request.OutputLength() < 6) {
        CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME returns STATUS_INVALID_PARAMETER (%d)\n",
                  STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    uint8_t* out = request.OutputBuffer();
    std::memset(out, 0, request.OutputLength());
    const uint16_t length = static_cast<uint16_t>(extension.Win32NameString.size() * 2);
    out[0] = 1;  // use only when the volume has no other link
    cv::PutFieldValue<uint16_t>(out, 2, length);
    // A drive-letter link such as "\DosDevices\E:" is 14 characters, so it needs 28 + 4 = 32
    // bytes.
    if (request.OutputLength() < length + 4u) {
        request.SetInformation(6);
        CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME returns STATUS_BUFFER_OVERFLOW (%d)\n",
                  STATUS_BUFFER_OVERFLOW);
        return STATUS_BUFFER_OVERFLOW;
    }
    cv::PutFieldChars(out, 4, extension.Win32NameString);
    request.SetInformation(length + 4u);
    CVDRV_LOG("IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME returns STATUS_SUCCESS and name '%S'\n",
              extension.Win32NameString);
    return STATUS_SUCCESS;
}

// MOUNTDEV_NAME in the input: u16 byte length, then the name; false when short.
bool LinkNameOf(Request& request, std::u16string& name) {
    // Reads the name from the system buffer. The length must be even, and the input must hold 2 +
    // length bytes: a length of 6 needs at least 8 bytes of input.
    if (request.InputLength() < 4) return false;
    const uint16_t length = cv::FieldValue<uint16_t>(request.SystemBuffer(), 0);
    if (length % 2 != 0 || request.InputLength() < 2u + length) return false;
    name = cv::FieldChars(request.SystemBuffer(), 2, length / 2);
    return true;
}

NTSTATUS LinkCreated(Request& request, CVDRV_EXTENSION& extension) {
    CVDRV_LOG("IOCTL_MOUNTDEV_LINK_CREATED entered\n");
    std::u16string name;
    if (!LinkNameOf(request, name)) {
        CVDRV_LOG("IOCTL_MOUNTDEV_LINK_CREATED returns STATUS_INVALID_PARAMETER (%d)\n", STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    CVDRV_LOG("IOCTL_MOUNTDEV_LINK_CREATED: Name = '%S'\n", name);
    if (name.size() > 6 && name[4] == u'V' && name[5] == u'o' && name[6] == u'l') {
        CVDRV_LOG("It is volume\n");
        extension.VolumeIdString = name;
    } else {
        CVDRV_LOG("It is image\n");
        extension.Win32NameString = name;
        extension.IsWin32NameLinked = 1;
    }
    CVDRV_LOG("IOCTL_MOUNTDEV_LINK_CREATED: OK and name = '%S'\n", extension.Win32NameString);
    request.SetInformation(0);
    return STATUS_SUCCESS;
}

NTSTATUS LinkDeleted(Request& request, CVDRV_EXTENSION& extension) {
    CVDRV_LOG("IOCTL_MOUNTDEV_LINK_DELETED entered\n");
    // The deleted name itself is not read; any input of 4 bytes or more just clears the linked
    // flag, so teardown will not delete that link again.
    if (request.InputLength() < 4) {
        CVDRV_LOG("IOCTL_MOUNTDEV_LINK_DELETED returns STATUS_INVALID_PARAMETER (%d)\n", STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    extension.IsWin32NameLinked = 0;
    request.SetInformation(0);
    CVDRV_LOG("IOCTL_MOUNTDEV_LINK_DELETED returns STATUS_SUCCESS\n");
    return STATUS_SUCCESS;
}

// With no output buffer the call only asks whether the medium is there, and it always is. With a
// buffer, a change count of 0 is returned.
NTSTATUS CheckVerify(Request& request) {
    if (request.OutputLength() == 0) return STATUS_SUCCESS;
    if (request.OutputLength() < 4) return STATUS_INFO_LENGTH_MISMATCH;
    cv::PutFieldValue<uint32_t>(request.OutputBuffer(), 0, 0);  // change count
    request.SetInformation(4);
    return STATUS_SUCCESS;
}

// Output: one read-only byte, then the image or partition name with its terminator. A 10-character
// name needs 1 + 2 × 11 = 23 bytes. The needed size is set as the information even when the buffer
// is too short or absent.
NTSTATUS MountInfo(Request& request, CVDRV_EXTENSION& extension) {
    const std::u16string& name = extension.CryptContext->FileName;
    const uint32_t needed = static_cast<uint32_t>(1 + 2 * (name.size() + 1));
    request.SetInformation(needed);
    if (request.OutputLength() == 0) return STATUS_SUCCESS;  // the caller learns the length
    if (request.OutputLength() < needed) return STATUS_INVALID_PARAMETER;
    uint8_t* out = request.OutputBuffer();
    out[0] = extension.ReadOnly ? 1 : 0;
    cv::PutFieldText(out, {1, name.size() + 1}, name);
    return STATUS_SUCCESS;
}

// The mount manager's codes (device type 0x4D): its queries and its link
// notifications.
bool IsMountManagerCode(uint32_t code) { return (code >> 16) == 0x4D; }

// What a user-mode requester may not do to this disk: talk to it as the
// mount manager (link names decide where a file system gets mounted), zero
// its sectors (only the driver host's own disk file does), or,
// unless it is theirs, read its image name or change its partition type.
bool Refused(const Request& request, const CVDRV_EXTENSION& extension) {
    // Only user-mode requesters are filtered. Kernel-mode ones, such as the mount manager itself,
    // reach every code.
    const Requester& requester = request.requester();
    if (!requester.IsUserMode()) return false;
    const uint32_t code = request.controlCode();
    if (IsMountManagerCode(code) || code == IOCTL_DISK_ZERO_RANGE) return true;
    return (code == IOCTL_DISK_GET_MOUNT_INFO || code == IOCTL_DISK_SET_PARTITION_INFO) &&
           !RequesterOwnsDisk(requester, extension);
}

// A range to read as zeros goes to the service on the transfers' road, in
// order with the writes around it.
NTSTATUS ZeroRange(Request& request, CVDRV_EXTENSION& extension) {
    // Information is cleared before any early return, so no error path reports transferred bytes.
    request.SetInformation(0);
    if (request.InputLength() < sizeof(DISK_ZERO_RANGE)) return STATUS_INVALID_PARAMETER;
    if (extension.ReadOnly) return STATUS_MEDIA_WRITE_PROTECTED;
    uint64_t handle = 0;
    {
        // Mounted and the service handle are read together under the extension mutex, the same
        // mutex under which CompleteDiskSetup sets them, so a half-finished mount is never seen.
        std::lock_guard held(extension.Mutex);
        if (extension.Mounted) handle = extension.CryptContext->ServiceHandle;
    }
    // A handle of 0 means no service disk is attached, either because the mount has not finished
    // or because teardown has cleared it.
    if (handle == 0) return STATUS_VOLUME_DISMOUNTED;
    RWPortal_QueueIrp(DriverPortal(), request, handle);
    // The portal completes the request later, so the dispatcher reports it as pending.
    return STATUS_PENDING;
}

}  // namespace

// Access is checked before any code is looked at. A refused request gets access denied with no
// information, whichever code it carries.
NTSTATUS DiskDeviceControl(Device& device, Request& request) {
    CVDRV_EXTENSION& extension = *device.ExtensionAs<CVDRV_EXTENSION>();
    CVDRV_DISK_CONTEXT& context = *extension.CryptContext;
    if (Refused(request, extension)) {
        const std::string codeName = IoctlCodeToName(request.controlCode());
        CVDRV_LOG("DiskDeviceControl: %s refused to uid %u\n", codeName, request.requester().uid);
        request.SetInformation(0);
        return STATUS_ACCESS_DENIED;
    }
    // Not mounted (yet or any more): the request is answered as usual, with
    // nothing returned unless the code fills it in.
    if (!extension.Mounted) request.SetInformation(0);
    switch (request.controlCode()) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
            if (request.OutputLength() < kGeometryLength) return STATUS_BUFFER_TOO_SMALL;
            uint8_t* out = request.OutputBuffer();
            // Cylinders comes from the volume size as size / 512 / 32 / 2, so a 64 MiB volume
            // gives 67108864 / 512 / 32 / 2 = 2048.
            cv::PutFieldValue<uint64_t>(out, 0, context.Cylinders);
            cv::PutFieldValue<uint32_t>(out, 8, kFixedMedia);
            cv::PutFieldValue<uint32_t>(out, 12, context.TracksPerCylinder);
            cv::PutFieldValue<uint32_t>(out, 16, context.SectorsPerTrack);
            cv::PutFieldValue<uint32_t>(out, 20, context.BytesPerSector);
            request.SetInformation(kGeometryLength);
            return STATUS_SUCCESS;
        }
        case IOCTL_DISK_VERIFY: {
            if (request.InputLength() < 16) return STATUS_INVALID_PARAMETER;
            // Nothing is read from the disk: the u32 length at offset 8 of the verify record is
            // reported back as the number of bytes verified.
            request.SetInformation(cv::FieldValue<uint32_t>(request.SystemBuffer(), 8));
            return STATUS_SUCCESS;
        }
        case IOCTL_DISK_IS_WRITABLE:
            request.SetInformation(0);
            return extension.ReadOnly ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS;
        case IOCTL_DISK_GET_PARTITION_INFO: return PartitionInfo(request, context, false);
        case IOCTL_DISK_GET_DRIVE_LAYOUT: return PartitionInfo(request, context, true);
        case IOCTL_DISK_GET_LENGTH_INFO: {
            if (request.OutputLength() < 8) return STATUS_INVALID_PARAMETER;
            uint64_t size = 0;
            if (const NTSTATUS status = VolumeSize(context, size); !NT_SUCCESS(status)) return status;
            cv::PutFieldValue<uint64_t>(request.OutputBuffer(), 0, size);
            request.SetInformation(8);
            return STATUS_SUCCESS;
        }
        case IOCTL_DISK_CHECK_VERIFY:
        case IOCTL_STORAGE_CHECK_VERIFY2:
        case IOCTL_STORAGE_CHECK_VERIFY: return CheckVerify(request);
        case IOCTL_DISK_MEDIA_REMOVAL: return STATUS_INVALID_DEVICE_REQUEST;
        case IOCTL_DISK_SET_PARTITION_INFO:
            if (request.InputLength() == 0) return STATUS_INVALID_PARAMETER;
            // The first input byte becomes the partition type, which the partition-info and layout
            // answers report from then on.
            context.PartitionType = request.SystemBuffer()[0];
            return STATUS_SUCCESS;
        // Answered with success without holding any writes.
        case IOCTL_VOLSNAP_FLUSH_AND_HOLD_WRITES: return STATUS_SUCCESS;
        case IOCTL_MOUNTDEV_QUERY_UNIQUE_ID: return QueryUniqueId(request, extension);
        case IOCTL_MOUNTDEV_UNIQUE_ID_CHANGE_NOTIFY: request.SetInformation(0); return STATUS_INVALID_DEVICE_REQUEST;
        case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME: return QueryDeviceName(request, extension);
        case IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME: return QuerySuggestedLinkName(request, extension);
        case IOCTL_MOUNTDEV_LINK_CREATED: return LinkCreated(request, extension);
        case IOCTL_MOUNTDEV_LINK_DELETED: return LinkDeleted(request, extension);
        case IOCTL_DISK_GET_MOUNT_INFO: return MountInfo(request, extension);
        case IOCTL_DISK_ZERO_RANGE: return ZeroRange(request, extension);
        default: {
            const std::string codeName = IoctlCodeToName(request.controlCode());
            CVDRV_LOG("Unknown DiskDeviceControl:IOCTL=0x%08X(%s)\n", request.controlCode(), codeName);
            return STATUS_INVALID_DEVICE_REQUEST;
        }
    }
}

NTSTATUS vdrDispatchReadWrite(Device& device, Request& request) {
    // A null extension here means the device is not a disk with a context, for example the control
    // device. The request is completed with access denied on the spot.
    CVDRV_EXTENSION* extension = DiskExtensionOf(&device);
    if (extension == nullptr) {
        request.Complete(STATUS_ACCESS_DENIED, 0);
        return STATUS_ACCESS_DENIED;
    }
    uint64_t handle = 0;
    {
        std::lock_guard held(extension->Mutex);
        if (extension->Mounted) handle = extension->CryptContext->ServiceHandle;
    }
    if (handle != 0) {
        // Transfers go to the portal in the order they arrive, and the portal completes them; that
        // is why pending is returned here.
        RWPortal_QueueIrp(DriverPortal(), request, handle);
        return STATUS_PENDING;
    }
    // No file system is mounted on the device object itself: a transfer to a
    // disk that is not (or no longer) mounted finds the volume dismounted.
    request.Complete(STATUS_VOLUME_DISMOUNTED, 0);
    return STATUS_VOLUME_DISMOUNTED;
}

// A flush sent to the control device succeeds at once. A flush sent to a disk takes the read/write
// path, so it is queued in order behind the transfers already sent.
NTSTATUS vdrDispatchFlushBuffers(Device& device, Request& request) {
    const auto* extension = device.ExtensionAs<CVDRV_EXTENSION>();
    if (extension != nullptr && extension->Tag == kControlDeviceTag) {
        request.Complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    return vdrDispatchReadWrite(device, request);
}

}  // namespace cvdrv
