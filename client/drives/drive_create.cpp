// Creating a new image: the file with its header and data area, mounted on
// a free letter and formatted. The lock is taken only to pick the letter and
// mount, and to format: writing the file and reporting progress go on while
// other threads dismount.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/volumes/drive_letter_set.h"
#include "platform/files/share_file.h"
#include "platform/volumes/drive_letters.h"
#include "client/drives/disk_identity.h"
#include "client/drives/virtual_driver.h"
#include "volume/heldrecord/held_record_file.h"
#include "volume/helpers/disk_info.h"
#include "volume/helpers/program_context.h"
#include "volume/image_crypt.h"
#include "volume/imagefile/create_image.h"
#include "client/mount/format_drive.h"
#include "client/mount/mount_library.h"

namespace cv::volume {
namespace {

constexpr uint64_t kMinNtfsBytes = 0x300000;
// mkfs.ext4 makes no file system in less.
constexpr uint64_t kMinExt4Bytes = 0x100000;
// The label every new disk is formatted with.
constexpr const char16_t* kNewDiskLabel = u"New Disk";
// Sector counts are 32-bit.
constexpr uint64_t kTooManyBytes = 512 * (uint64_t{1} << 32) - 511;

// Deletes the new image again; a failure is logged, the caller's last error kept.
void DeleteNewImage(const std::string& path) {
    const uint32_t error = GetLastError();
    if (::unlink(path.c_str()) != 0) {
        CV_LOG(ProgramLogger(), "Create failed: cannot delete image file, err=%u\n", Win32ErrorFromErrno(errno));
    }
    SetLastError(error);
}

// The highest letter from Z: down to D: that neither the system nor this
// driver uses; -1 when the driver's map cannot be read, 0 when none is free.
int FreeLetterSlot() {
    uint64_t map = 0;
    if (CVGetCvdrvMountMap(&map) != kMountOk) return -1;
    const char letter = (DriveLetterSet(LogicalDrives()) | DriveLetterSet::OfMountMap(map)).HighestFree('D');
    return letter == 0 ? 0 : letter - 'C';
}

// The status of a failed CreateFileImage: the step that failed (a cancel is
// the caller's own and keeps the header status).
int CreateFailureStatus(CreateImageFailure failure) {
    switch (failure) {
        case CreateImageFailure::kRandomFill: return kDriveFillFailed;
        case CreateImageFailure::kDataArea: return kDriveSystemError;  // the write's error is the last error
        default: return kDriveHeaderFailed;
    }
}

// Writes the new image: 0, or the status (its file deleted again).
int WriteImage(const ImageCreateRequest& request, const KeyMaterial& key, const ImageProgress& progress) {
    const std::string& path = request.path;
    files::File file;
    // Private from the start; a mounted image is refused by its share mode,
    // never truncated, and so is a link or a file not the user's own.
    const uint32_t opened = path.empty() || path[0] != '/'
                                ? win32::kPathNotFound
                                : files::File::OpenOwnOutput(path, files::kRead | files::kWrite, files::kShareRead,
                                                             files::Disposition::kCreateAlways, file, 0600);
    if (opened != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Create failed: cannot create image file\n");
        SetLastError(opened);
        return kDriveSystemError;
    }
    ::fchmod(file.fd(), 0600);  // a file replaced keeps no wider mode
    if (!ForgetHeldRecords(file.fd())) CV_LOG(ProgramLogger(), "Create: the old file's record stays: %d\n", errno);
    // Zeros are written where the file system beneath cannot keep holes
    // cheaply, and always for NTFS, whose formatting reads the volume.
    const bool writeZeros = request.SizeMode != kSizeSparse && (GetPathFileSystemKind(path) != kFileSystemFull ||
                                                                request.fileSystem == kNewFileSystemNtfs);
    const auto sectors = static_cast<uint32_t>((request.size + 511) / 512);
    ImageCryptContext context{};
    uint32_t headerLength = 0;
    CreateImageFailure failure = CreateImageFailure::kNone;
    if (!CreateFileImage(file, sectors, int(request.SizeMode), request.keyAlgorithm, request.dataAlgorithm, key.bytes,
                         key.length, request.hashAlgorithm, &context, progress, writeZeros, &headerLength, &failure)) {
        CV_LOG(ProgramLogger(), "Create failed: NonSuccesful CreateImage\n");
        file.Close();
        DeleteNewImage(path);
        return CreateFailureStatus(failure);
    }
    file.Flush();
    file.Close();
    Image_DestroyCryptContext(&context);
    return kDriveOk;
}

// A variable size is for FAT alone; NTFS and ext4 have their smallest size.
bool SettingsFitFileSystem(const ImageCreateRequest& request) {
    switch (request.fileSystem) {
        case kNewFileSystemFat: return true;
        case kNewFileSystemNtfs: return request.SizeMode != kSizeVariable && request.size >= kMinNtfsBytes;
        case kNewFileSystemExt4: return request.SizeMode != kSizeVariable && request.size >= kMinExt4Bytes;
        default: return false;
    }
}

std::u16string Utf16Of(const char* name) {
    std::u16string wide;
    Utf8ToUtf16(name, wide);
    return wide;
}

}  // namespace

int CVirtualDriver::Create(const ImageCreateRequest& request, const KeyMaterial& key, const ImageProgress& progress,
                           int& slot) {
    const int status = DoCreate(request, key, progress, slot);
    CV_LOG(ProgramLogger(), "Create drive '%s': %s\n", request.path.c_str(), CVirtualDriverErrorName(status));
    return status;
}

int CVirtualDriver::DoCreate(const ImageCreateRequest& request, const KeyMaterial& key, const ImageProgress& progress,
                             int& slot) {
    uint32_t cipherWord = 0;
    std::memcpy(&cipherWord, &request.dataAlgorithm, sizeof cipherWord);
    CV_LOG(ProgramLogger(),
           "VirtualDriver is creating: Drive %c: Image <%s> Bytes 0x%llX SizeMode %d FileSystem %d EncryptAlg %d\n",
           SlotLetterCode(slot), request.path.c_str(), static_cast<unsigned long long>(request.size),
           int(request.SizeMode), int(request.fileSystem), int(cipherWord));
    if (!SettingsFitFileSystem(request)) {
        CV_LOG(ProgramLogger(), "Create failed: invalid settings for %s\n",
               *NewFileSystemName(request.fileSystem) != 0 ? NewFileSystemName(request.fileSystem) : "the file system");
        SetLastError(win32::kInvalidParameter);
        return kDriveSystemError;
    }
    if (request.size >= kTooManyBytes) {
        CV_LOG(ProgramLogger(), "Create failed: Too big image requested\n");
        return kDriveFileTooBig;
    }
    if (slot != -1 && (slot < 1 || slot >= kLetterSlots)) return kDriveInvalidParameter;
    if (!ImageNameFits(request.path)) return kDriveNameTooLong;
    if (const int written = WriteImage(request, key, progress); written != kDriveOk) return written;

    MountRequest mount{.slot = slot,
                       .imagePath = request.path,
                       .keyMode = request.KeyMode(),
                       .tokenObject = request.tokenObject,
                       .keyFile = request.keyFile,
                       .key = key};
    {
        std::lock_guard held(lock_);
        if (mount.slot == -1) {
            const int free = FreeLetterSlot();
            if (free <= 0) {
                CV_LOG(ProgramLogger(), free < 0 ? "Create failed: Cannot obtain logical drives\n"
                                                 : "Create failed: No free letters to mount\n");
                DeleteNewImage(request.path);
                return free < 0 ? kDriveSystemError : kDriveNoFreeLetter;
            }
            mount.slot = free;
        }
        if (const int mounted = Mount(mount, &slot); mounted != kDriveOk) {
            CV_LOG(ProgramLogger(), "Create failed: mount failed\n");
            DeleteNewImage(request.path);
            return mounted;
        }
    }
    if (progress && !progress(kPhaseFormat, 100, 0)) {
        CV_LOG(ProgramLogger(), "Create failed: Cannot set progress\n");
        // The new disk goes before its file does.
        Unmount(slot, false);
        DeleteNewImage(request.path);
        return kDriveSystemError;
    }
    bool formatFailed = false;
    {
        std::lock_guard held(lock_);
        const std::string root = std::string(1, static_cast<char>(SlotLetterCode(slot))) + ":";
        formatFailed = FormatDrive(root.c_str(), Utf16Of(NewFileSystemName(request.fileSystem)).c_str(), kNewDiskLabel,
                                   true, 0, nullptr);
    }
    if (formatFailed) {
        CV_LOG(ProgramLogger(), "Create failed: Format failed\n");
        return kDriveFormatError;
    }
    if (progress) progress(kPhaseFormat, 100, 100);
    CV_LOG(ProgramLogger(), "Create successful\n");
    return kDriveOk;
}

}  // namespace cv::volume
