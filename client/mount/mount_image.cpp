// MountImage (and CVMount, its arguments one by one): an image on a drive letter, or on an empty folder through a
// temporary drive letter whose volume is then mounted on the folder and
// moved to a folder slot of the driver.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/last_error.h"
#include "platform/base/record_fields.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "platform/volumes/drive_letter_set.h"
#include "platform/volumes/drive_letters.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/secure_memory.h"
#include "client/mount/driver_calls.h"
#include "client/mount/mount_library.h"
#include "client/mount/volume_mount_points.h"

namespace cv::volume {
namespace {

using cvdrv::CVDRV_MOUNT_IMAGE;

constexpr std::string_view kDosDevices = "\\DosDevices\\";

// The checks of the arguments, in their order; 0 when they pass.
int CheckArguments(const MountRequest& request) {
    const uint32_t mode = request.keyMode;
    if (!request.FolderMode() && (request.slot < 1 || request.slot >= kLetterSlots)) return kMountBadLetter;
    if (request.imagePath.empty()) return kMountBadName;
    if ((mode & (kKeyModePassword | kKeyModeTokenObject | kKeyModeKeyFile)) == 0) return kMountNoKeySource;
    if ((mode & kKeyModeTokenObject) && request.tokenObject.empty()) return kMountNoObjectName;
    if ((mode & kKeyModePassword) && request.key.bytes == nullptr) return kMountNoPassword;
    if ((mode & kKeyModePassword) && request.key.length == 0) return kMountEmptyPassword;
    return kMountOk;
}

// Whether the file lies on a file system this driver presents: its device
// is that of a mounted slot's mount root, however the path reaches it
// (folder slots, symbolic links, bind mounts).
bool OnOurDisk(const char* imagePath) {
    struct stat image {};
    uint64_t map = 0;
    if (::stat(imagePath, &image) != 0 || CVGetCvdrvMountMap(&map) != kMountOk) return false;
    for (int slot = 0; slot < kDriverSlots; ++slot) {
        if (!SlotInMountMap(map, slot)) continue;
        std::string root;
        if (slot < kLetterSlots) {
            root = DriveFolder(static_cast<char>(SlotLetterCode(slot))).string();
        } else {
            CVMountInfo info{};
            if (CVGetMountInfo(slot, &info) != kMountOk) continue;
            root = info.mountPoint;
        }
        struct stat mounted {};
        if (IsMountRoot(root) && ::stat(root.c_str(), &mounted) == 0 && mounted.st_dev == image.st_dev) return true;
    }
    return false;
}

// The highest letter from Z: down to D: that neither the system nor this
// driver uses; 0 when none is free.
char FreeLetter() {
    DriveLetterSet used(LogicalDrives());
    uint64_t map = 0;
    if (CVGetCvdrvMountMap(&map) == kMountOk) used = used | DriveLetterSet::OfMountMap(map);
    return used.HighestFree('D');
}

void ForceUnmountLetter(char letter) {
    const uint8_t code = static_cast<uint8_t>(letter);
    if (const uint32_t error = CallDriver(cvdrv::IOCTL_DISK_UNMOUNT_FORCED, &code, 1, nullptr, 0);
        error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Umount temporary letter failed, err=%d\n", int(error));
    }
}

void DeleteMountPointLogged(const std::string& mountPoint) {
    CV_LOG(ProgramLogger(), "::DeleteVolumeMountPoint('%s')\n", mountPoint.c_str());
    if (const uint32_t error = DeleteVolumeMountPoint(mountPoint.c_str()); error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "::DeleteVolumeMountPoint('%s') returns err=%d\n", mountPoint.c_str(), int(error));
    }
}

// The volume on the temporary letter, mounted on the folder; the letter's
// own mount point removed in any case. 0, 21 or 1 (then the letter is
// force-unmounted).
int LinkFolder(char letter, const std::string& folder) {
    const std::string root = std::string(1, letter) + ":\\";
    const std::string target = folder + "/";
    std::string volume;
    int result = kMountOk;
    if (const uint32_t error = GetVolumeNameForVolumeMountPoint(root.c_str(), volume); error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "::GetVolumeNameForVolumeMountPoint('%s','%s') returns error=%d\n", root.c_str(),
               volume.c_str(), int(error));
        result = kMountFailed;
    } else {
        CV_LOG(ProgramLogger(), "::SetVolumeMountPoint('%s','%s')\n", target.c_str(), volume.c_str());
        if (const uint32_t error = SetVolumeMountPoint(target.c_str(), volume.c_str()); error != win32::kSuccess) {
            CV_LOG(ProgramLogger(), "::SetVolumeMountPoint('%s','%s') returns error=%d\n", target.c_str(),
                   volume.c_str(), int(error));
            result = error == win32::kDirNotEmpty ? kMountBadFolder : kMountFailed;
        }
    }
    DeleteMountPointLogged(root);
    if (result != kMountOk) ForceUnmountLetter(letter);
    return result;
}

// Moves the disk on the temporary letter to a folder slot; the slot, or -1
// when the driver refused (then nothing of the mount is left).
int MoveToFolderSlot(char letter, const std::string& folder, const std::u16string& folderName) {
    cvdrv::CVDRV_FOLDER_CONTROL* control = nullptr;
    std::vector<uint8_t> record(sizeof *control, 0);
    PutFieldValue<uint32_t>(record.data(), offsetof(cvdrv::CVDRV_FOLDER_CONTROL, Operation), cvdrv::kFolderMoveToSlot);
    PutFieldValue<int32_t>(record.data(), offsetof(cvdrv::CVDRV_FOLDER_CONTROL, SlotIndex), -1);  // any free one
    PutFieldChars(record.data(), offsetof(cvdrv::CVDRV_FOLDER_CONTROL, FolderName), folderName);
    PutFieldValue<uint8_t>(record.data(), offsetof(cvdrv::CVDRV_FOLDER_CONTROL, LetterCode),
                           static_cast<uint8_t>(letter));
    uint32_t slot = 0, returned = 0;
    const uint32_t error = CallDriver(cvdrv::IOCTL_DISK_MOUNT_FOLDER_CONTROL, record.data(),
                                      static_cast<uint32_t>(record.size()), &slot, sizeof slot, &returned);
    if (error == win32::kSuccess && returned == sizeof slot && slot >= kLetterSlots && slot < kDriverSlots) {
        return static_cast<int>(slot);
    }
    CV_LOG(ProgramLogger(), "DeviceIoControl(IOCTL_DISK_MOUNT_FOLDER_CONTROL) returns %d\n", int(error));
    // Nothing may stay behind: the folder's mount and the disk on the letter.
    DeleteMountPointLogged(folder);
    if (CVIsSlotMounted(DriveLetterToIndex(letter))) ForceUnmountLetter(letter);
    return -1;
}

// Fills the record's fixed fields and names; false when a name does not fit
// (the record is then thrown away).
bool FillRecord(uint8_t* record, int letterCode, const uint8_t* key, uint32_t keyLength, uint8_t readOnly,
                const std::u16string& image, const std::u16string& folder) {
    PutFieldValue<uint16_t>(record, offsetof(CVDRV_MOUNT_IMAGE, LetterCode), static_cast<uint16_t>(letterCode));
    PutFieldBytes(record, offsetof(CVDRV_MOUNT_IMAGE, Key), key, keyLength);
    PutFieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_IMAGE, KeyLength), keyLength);
    PutFieldValue<uint32_t>(record, offsetof(CVDRV_MOUNT_IMAGE, ReadOnly), readOnly ? 1 : 0);
    return PutFieldText(record, {offsetof(CVDRV_MOUNT_IMAGE, ImageFileName), cvdrv::kMaxNameCharacters}, image) &&
           PutFieldText(record, {offsetof(CVDRV_MOUNT_IMAGE, FolderName), cvdrv::kMaxNameCharacters}, folder);
}

// A name the key builder takes: null for none.
const char* NameOrNull(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

// Builds the key from the request's key sources into `key`.
uint32_t BuildKey(const MountRequest& request, uint8_t* key, uint32_t& keyLength) {
    const uint32_t mode = request.keyMode;
    return KeyBuild(key, &keyLength, (mode & kKeyModePassword) ? request.key.bytes : nullptr,
                    (mode & kKeyModePassword) ? request.key.length : 0,
                    (mode & kKeyModeTokenObject) ? NameOrNull(request.tokenObject) : nullptr, nullptr,
                    (mode & kKeyModeKeyFile) ? NameOrNull(request.keyFile) : nullptr, nullptr, 0, 0, nullptr, nullptr);
}

int Mount(const MountRequest& request, int* slot) {
    if (slot != nullptr) *slot = -1;
    const char* imagePath = request.imagePath.c_str();
    const bool folderMode = request.FolderMode();
    if (folderMode) {
        CV_LOG(ProgramLogger(), "CVMount('%s','%s',Auto='%d')\n", request.folder.c_str(), imagePath,
               int(request.autolaunch));
    } else {
        CV_LOG(ProgramLogger(), "CVMount('%c','%s',Auto='%d')\n", SlotLetterCode(request.slot), imagePath,
               int(request.autolaunch));
    }
    if (const int refused = CheckArguments(request)) return refused;
    // The driver's name of the image: it must fit its field.
    const std::u16string imageName = ToWideString(std::string(kDosDevices) + imagePath);
    if (imageName.empty() || imageName.size() >= cvdrv::kMaxNameCharacters) return kMountBadName;
    if (!DriverLoaded()) return kMountNoDriver;

    CSecureMemory key(kKeyMaterialSize);
    if (key.data() == nullptr) return kMountNoMemory;
    CV_LOG(ProgramLogger(), "Building key...\n");
    uint32_t keyLength = 0;
    const uint32_t built = BuildKey(request, key.bytes(), keyLength);
    if (built != kKeyBuildOk) {
        CV_LOG(ProgramLogger(), "Failed to build key, status=%d\n", int(built));
        return KeyBuildMountStatus(built);
    }
    CV_LOG(ProgramLogger(), "Key is built\n");

    if (OnOurDisk(imagePath)) {
        CV_LOG(ProgramLogger(), "Mount on CV Drive\n");
        return kMountOnOurDisk;
    }
    // Relative paths name nothing here, and network paths do not exist.
    files::File image;
    const uint32_t opened = imagePath[0] == '/'
                                ? files::File::Open(imagePath, files::kRead, files::kShareRead | files::kShareWrite,
                                                    files::Disposition::kOpenExisting, image)
                                : win32::kPathNotFound;
    if (opened != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Can't open file '%s': err=%d\n", imagePath, int(opened));
        return kMountCannotOpen;
    }
    image.Close();

    std::string mountFolder;
    std::u16string folderName;
    char letter = static_cast<char>(SlotLetterCode(request.slot));
    if (folderMode) {
        std::string text = request.folder;
        if (text.starts_with(kDosDevices)) text.erase(0, kDosDevices.size());
        if (text.size() > 1 && text.back() == '/') text.pop_back();
        mountFolder = text.size() < cvdrv::kMaxNameCharacters ? CanonicalMountFolder(text.c_str()) : std::string();
        struct stat owner {};
        // An empty folder of the caller's own (root may name any).
        if (mountFolder.empty() || !IsEmptyFolder(mountFolder.c_str()) || ::stat(mountFolder.c_str(), &owner) != 0 ||
            (::geteuid() != 0 && owner.st_uid != ::geteuid())) {
            return kMountBadFolder;
        }
        letter = FreeLetter();
        if (letter == 0) {
            CV_LOG(ProgramLogger(), "No free drive letter to mount on first\n");
            return kMountFailed;
        }
        folderName = CanonifyMountFolderName(mountFolder.c_str());
    }
    CSecureMemory record(sizeof(CVDRV_MOUNT_IMAGE));
    if (record.data() == nullptr) return kMountNoMemory;
    if (!FillRecord(record.bytes(), letter, key.bytes(), keyLength, request.readOnly, imageName, folderName)) {
        return kMountBadName;
    }
    CV_LOG(ProgramLogger(), "Calling the driver...\n");
    if (const uint32_t error = CallDriver(cvdrv::IOCTL_DISK_MOUNT_IMAGE, record.data(), record.size(), nullptr, 0);
        error != win32::kSuccess) {
        CV_LOG(ProgramLogger(), "Call the driver failed with error=%d...\n", int(error));
        return DriverErrorStatus(error);
    }
    record.Free();
    key.Free();

    int used = DriveLetterToIndex(letter);
    if (folderMode) {
        if (const int linked = LinkFolder(letter, mountFolder); linked != kMountOk) return linked;
        used = MoveToFolderSlot(letter, mountFolder, folderName);
        if (used < 0) return kMountFailed;
    }
    if (slot != nullptr) *slot = used;
    const MountPoint point(used, folderMode ? mountFolder.c_str() : nullptr);
    if (request.autolaunch) RunStartupFolder(MountPointPath(point).c_str(), "Startup");
    NotifyShellDriveAdd(point.Text());
    return kMountOk;
}

}  // namespace

int MountImage(const MountRequest& request, int* slot) {
    try {
        return Mount(request, slot);
    } catch (...) {
        // The key and the record are wiped as they go.
        CV_LOG(ProgramLogger(), "CVMount: unexpected exception\n");
        return kMountBadName;
    }
}

int CVMount(int letterCode, const char* imagePath, uint8_t readOnly, uint8_t autolaunch, uint32_t mode,
            const char* tokenObject, const void* source, uint32_t sourceSize, const char* keyFile, const char* folder,
            int* slot) {
    // A letter C: to Z: takes the disk even when a folder is named too.
    const bool letter = letterCode >= kFirstLetterCode && letterCode <= 'Z';
    const MountRequest request{.slot = letter ? DriveLetterToIndex(letterCode) : -1,
                               .folder = folder != nullptr ? folder : "",
                               .imagePath = imagePath != nullptr ? imagePath : "",
                               .readOnly = readOnly != 0,
                               .autolaunch = autolaunch != 0,
                               .keyMode = mode,
                               .tokenObject = tokenObject != nullptr ? tokenObject : "",
                               .keyFile = keyFile != nullptr ? keyFile : "",
                               .key = {source, sourceSize}};
    return MountImage(request, slot);
}

}  // namespace cv::volume
