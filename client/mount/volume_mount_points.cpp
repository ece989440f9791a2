/*
 * Wraps the mount manager device's control calls as functions that return Win32 errors. Each
 * request is a zero-filled record of fixed size whose first uint32 is its own size and which
 * carries the mount point as UTF-16. Request sends it on a fresh handle, or, for VolumeBitmapLock,
 * on the handle held from Lock to Unlock. Replies are read field by field at struct offsets, and
 * their text comes back as UTF-8. VolumeBitmapLock needs Lock before ReadBitmap, which reuses the
 * mount point and cluster count that Lock stored; Unlock and the destructor send the unlock and
 * drop the handle.
 */
#include "client/mount/volume_mount_points.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/base/record_fields.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"

namespace cv::volume {
namespace {

constexpr const char* kMountManager = "\\\\.\\MountPointManager";
// MountPointRecord writes the mount point at this offset whatever record size it builds, so the
// SET_MOUNT_POINT and BITMAP_REQUEST records built through it must hold the mount point at the
// same offset as CVMOUNTMGR_MOUNT_POINT.
constexpr WideField kMountPointField{offsetof(cvdrv::CVMOUNTMGR_MOUNT_POINT, MountPoint), cvdrv::kMountPointCharacters};
// The bitmap is read in parts a user's call may carry.
constexpr uint32_t kBitmapPart = 60 * 1024;

// A record of `size` bytes that starts with its size and the mount point;
// empty when the mount point does not fit its field.
std::vector<uint8_t> MountPointRecord(const char* mountPoint, size_t size) {
    // Zero-filled so the text's unused characters and any field not written go to the driver as
    // zeros.
    std::vector<uint8_t> record(size, 0);
    std::u16string text;
    // A null, unconvertible or overlong mount point gives an empty vector; Request turns that into
    // invalid parameter without asking the driver, so callers pass the result straight on.
    if (mountPoint == nullptr || !Utf8ToUtf16(mountPoint, text) ||
        !PutFieldText(record.data(), kMountPointField, text)) {
        return {};
    }
    PutFieldValue<uint32_t>(record.data(), 0, static_cast<uint32_t>(size));
    return record;
}

// One request on `handle` (a fresh one when null): the Win32 error; `output`
// is cut to what came back. 234 (more data) keeps what came.
uint32_t Request(devio::DeviceHandle* handle, uint32_t code, const std::vector<uint8_t>& input,
                 std::vector<uint8_t>* output = nullptr) {
    // An empty input is a record that could not be built.
    if (input.empty()) return win32::kInvalidParameter;
    std::unique_ptr<devio::DeviceHandle> own;
    // A handle opened here lives in `own` and closes on return; a handle passed in stays open for
    // its owner.
    if (handle == nullptr) {
        own = devio::DeviceHandle::Open(kMountManager);
        if (!own) return GetLastError();
        handle = own.get();
    }
    uint32_t returned = 0;
    const bool done = handle->DeviceIoControl(code, input.data(), static_cast<uint32_t>(input.size()),
                                              output ? output->data() : nullptr,
                                              output ? static_cast<uint32_t>(output->size()) : 0, &returned);
    // The error is read right after the failed call, before anything else can replace it.
    const uint32_t error = done ? win32::kSuccess : GetLastError();
    // A 60 KiB buffer answered with more data and 40 bytes returned keeps those 40 bytes; any
    // other failure empties it, so callers check the size before reading fields.
    if (output) output->resize(done || error == win32::kMoreData ? returned : 0);
    return error;
}

// An unreadable field and an empty one both give an empty string, so callers cannot tell them
// apart.
std::string TextOf(const std::vector<uint8_t>& record, WideField field) {
    std::u16string wide;
    std::string text;
    return FieldText(record, field, wide) && Utf16ToUtf8(wide, text) ? text : std::string();
}

}  // namespace

uint32_t GetVolumeNameForVolumeMountPoint(const char* mountPoint, std::string& volumeName) {
    volumeName.clear();
    std::vector<uint8_t> reply(sizeof(cvdrv::CVMOUNTMGR_VOLUME_NAME));
    const uint32_t error = Request(nullptr, cvdrv::IOCTL_CVMOUNTMGR_GET_VOLUME_NAME,
                                   MountPointRecord(mountPoint, sizeof(cvdrv::CVMOUNTMGR_MOUNT_POINT)), &reply);
    if (error != win32::kSuccess) return error;
    volumeName = TextOf(reply, {offsetof(cvdrv::CVMOUNTMGR_VOLUME_NAME, VolumeName), cvdrv::kVolumeNameCharacters});
    // A success whose name reads as empty is reported as invalid data.
    return volumeName.empty() ? win32::kInvalidData : win32::kSuccess;
}

uint32_t SetVolumeMountPoint(const char* folder, const char* volumeName) {
    std::vector<uint8_t> record = MountPointRecord(folder, sizeof(cvdrv::CVMOUNTMGR_SET_MOUNT_POINT));
    std::u16string volume;
    // Both names must convert and fit their fields; any that does not gives invalid parameter
    // before the device is opened.
    if (record.empty() || volumeName == nullptr || !Utf8ToUtf16(volumeName, volume) ||
        !PutFieldText(record.data(),
                      {offsetof(cvdrv::CVMOUNTMGR_SET_MOUNT_POINT, VolumeName), cvdrv::kVolumeNameCharacters},
                      volume)) {
        return win32::kInvalidParameter;
    }
    return Request(nullptr, cvdrv::IOCTL_CVMOUNTMGR_SET_MOUNT_POINT, record);
}

uint32_t DeleteVolumeMountPoint(const char* mountPoint) {
    return Request(nullptr, cvdrv::IOCTL_CVMOUNTMGR_DELETE_MOUNT_POINT,
                   MountPointRecord(mountPoint, sizeof(cvdrv::CVMOUNTMGR_MOUNT_POINT)));
}

uint32_t GetVolumeInformation(const char* mountPoint, VolumeInformation& out) {
    using cvdrv::CVMOUNTMGR_VOLUME_INFO;
    out = {};
    std::vector<uint8_t> reply(sizeof(CVMOUNTMGR_VOLUME_INFO));
    const uint32_t error = Request(nullptr, cvdrv::IOCTL_CVMOUNTMGR_QUERY_VOLUME,
                                   MountPointRecord(mountPoint, sizeof(cvdrv::CVMOUNTMGR_MOUNT_POINT)), &reply);
    if (error != win32::kSuccess) return error;
    // A short reply is rejected before any field is read, since every offset below assumes the
    // whole struct.
    if (reply.size() < sizeof(CVMOUNTMGR_VOLUME_INFO)) return win32::kInvalidData;
    out.fileSystem =
        TextOf(reply, {offsetof(CVMOUNTMGR_VOLUME_INFO, FileSystem), std::size(CVMOUNTMGR_VOLUME_INFO{}.FileSystem)});
    out.label = TextOf(reply, {offsetof(CVMOUNTMGR_VOLUME_INFO, Label), std::size(CVMOUNTMGR_VOLUME_INFO{}.Label)});
    out.readOnly = FieldValue<uint32_t>(reply, offsetof(CVMOUNTMGR_VOLUME_INFO, ReadOnly)) != 0;
    return win32::kSuccess;
}

VolumeBitmapLock::VolumeBitmapLock() = default;

VolumeBitmapLock::~VolumeBitmapLock() { Unlock(); }

uint32_t VolumeBitmapLock::Lock(const char* mountPoint) {
    // Any earlier lock is ended first, so one object holds at most one lock.
    Unlock();
    handle_ = devio::DeviceHandle::Open(kMountManager);
    if (!handle_) return GetLastError();
    std::vector<uint8_t> reply(sizeof(cvdrv::CVMOUNTMGR_VOLUME_LOCK));
    const uint32_t error = Request(handle_.get(), cvdrv::IOCTL_CVMOUNTMGR_LOCK_VOLUME,
                                   MountPointRecord(mountPoint, sizeof(cvdrv::CVMOUNTMGR_MOUNT_POINT)), &reply);
    // Success with a reply of any other size counts as invalid data; the handle is then dropped,
    // which ends whatever lock was taken.
    if (error == win32::kSuccess && reply.size() == sizeof(cvdrv::CVMOUNTMGR_VOLUME_LOCK)) {
        clusterSize_ = FieldValue<uint32_t>(reply, offsetof(cvdrv::CVMOUNTMGR_VOLUME_LOCK, ClusterSize));
        clusters_ = FieldValue<uint64_t>(reply, offsetof(cvdrv::CVMOUNTMGR_VOLUME_LOCK, ClusterCount));
        // Kept for the records ReadBitmap and Unlock send.
        mountPoint_ = mountPoint;
        return win32::kSuccess;
    }
    handle_.reset();
    return error != win32::kSuccess ? error : win32::kInvalidData;
}

uint32_t VolumeBitmapLock::ReadBitmap(std::vector<uint8_t>& bits) {
    using cvdrv::CVMOUNTMGR_VOLUME_BITMAP;
    bits.clear();
    // Without a held handle no volume is locked.
    if (!handle_) return win32::kInvalidHandle;
    std::vector<uint8_t> request = MountPointRecord(mountPoint_.c_str(), sizeof(cvdrv::CVMOUNTMGR_BITMAP_REQUEST));
    // Rounded up to whole bytes: 20 clusters need (20 + 7) / 8 = 3 bytes.
    const uint64_t bytes = (clusters_ + 7) / 8;
    while (bits.size() < bytes) {
        // Each request starts at the first cluster not yet read: after one 61440-byte part the
        // next asks from cluster 491520.
        PutFieldValue<uint64_t>(request.data(), offsetof(cvdrv::CVMOUNTMGR_BITMAP_REQUEST, StartingCluster),
                                uint64_t{bits.size()} * 8);
        std::vector<uint8_t> reply(sizeof(CVMOUNTMGR_VOLUME_BITMAP) + kBitmapPart);
        const uint32_t error = Request(handle_.get(), cvdrv::IOCTL_CVMOUNTMGR_GET_VOLUME_BITMAP, request, &reply);
        // Each reply must carry at least one bitmap byte and start exactly where asked, which
        // keeps every pass adding bytes so the loop ends; otherwise the partial bitmap is dropped
        // and the error, or invalid data after a successful call, is returned.
        if ((error != win32::kSuccess && error != win32::kMoreData) ||
            reply.size() <= sizeof(CVMOUNTMGR_VOLUME_BITMAP) ||
            FieldValue<uint64_t>(reply, offsetof(CVMOUNTMGR_VOLUME_BITMAP, StartingCluster)) != bits.size() * 8) {
            bits.clear();
            return error != win32::kSuccess && error != win32::kMoreData ? error : win32::kInvalidData;
        }
        // Bytes past the volume's last are cut: for 100 clusters, 13 bytes, a reply carrying 8192
        // keeps only 13.
        const size_t part = std::min<size_t>(reply.size() - sizeof(CVMOUNTMGR_VOLUME_BITMAP), bytes - bits.size());
        bits.insert(bits.end(), reply.begin() + sizeof(CVMOUNTMGR_VOLUME_BITMAP),
                    reply.begin() + sizeof(CVMOUNTMGR_VOLUME_BITMAP) + static_cast<std::ptrdiff_t>(part));
    }
    return win32::kSuccess;
}

uint32_t VolumeBitmapLock::Unlock() {
    // Unlock with nothing locked succeeds, so the destructor after an explicit Unlock sends
    // nothing.
    if (!handle_) return win32::kSuccess;
    const uint32_t error = Request(handle_.get(), cvdrv::IOCTL_CVMOUNTMGR_UNLOCK_VOLUME,
                                   MountPointRecord(mountPoint_.c_str(), sizeof(cvdrv::CVMOUNTMGR_MOUNT_POINT)));
    handle_.reset();  // closing the handle ends whatever lock is left
    mountPoint_.clear();
    return error;
}

}  // namespace cv::volume
