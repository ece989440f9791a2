#pragma once
// The mount library: the client side of the driver's control device
// "\\.\cvdrv" in the programs. It mounts an image on a drive letter or an
// empty folder (CVMount), an encrypted partition (CVMount2), dismounts
// (CVDismount), reads the driver's mount map and what each slot holds, and
// announces drives that come and go. Every entry point first makes sure the
// driver is there (LoadDrivers) and fails with 2 when it is not.
//
// Paths are absolute POSIX paths; a folder separator is "/". Drive letter X:
// is the folder <drives>/X (cv::DriveFolder). Statuses: kMount... below.
#include <cstdint>
#include <string>

#include "client/mount/mount_request.h"
#include "volume/helpers/mount_point.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::volume {

// The library's statuses.
enum MountStatus : int {
    kMountOk = 0,
    kMountFailed = 1,  // the driver refused for another reason, a query failed, the folder was not linked
    kMountNoDriver = 2,
    kMountNoMemory = 3,    // no page-locked memory for the key or the request
    kMountCannotOpen = 4,  // the image or volume cannot be opened (also relative paths)
    kMountBusy = 5,        // soft dismount refused: files are open on the volume
    kMountNotOurDisk = 6,  // not one of this driver's disks
    kMountOnOurDisk = 7,   // the image lies on a file system this driver presents
    kMountInvalidImage = 9,
    kMountWrongKey = 11,  // the key material does not open the header
    kMountKeyNotReady = 12,
    kMountKeyFileShort = 13,
    kMountKeyFileMissing = 14,
    kMountKeyFileUnreadable = 15,
    kMountTokenUnreadable = 19,
    kMountBadFolder = 21,        // not an empty folder of the caller's on a file system that takes mount points
    kMountImageDamaged = 22,     // the image lost data while no disk of it was mounted: read-only mounts only
    kMountNoRoomForRecord = 23,  // no room beside the image for its record of what it holds: read-only mounts only
    kMountBadLetter = 1000,      // a drive letter outside D: to Z:, or a null output pointer
    kMountBadName = 1001,        // no image or volume name, an invalid or too long one, a null buffer, an exception
    kMountNoKeySource = 1004,
    kMountNoObjectName = 1005,
    kMountNoPassword = 1006,
    kMountEmptyPassword = 1007,
};

// The partition's keys, as the partition's key packet holds them.
struct PartitionMountParams {
    uint8_t hash[16];        // hash algorithm GUID
    uint8_t dataCipher[16];  // data algorithm GUID
    uint8_t masterKey[64];
    uint8_t scramblerIV[16];
};
static_assert(sizeof(PartitionMountParams) == 112);

// What a slot holds (CVGetMountInfo).
struct CVMountInfo {
    int kind;               // 0 none, 1 drive letter, 2 folder
    char device[2048];      // "\\.\X:" for a letter, "\DosDevices\" and the folder for a folder
    char mountPoint[2048];  // "X:" or the folder
    char imageName[2048];   // the image file, or the partition's volume name
    uint8_t readOnly;
};

// Mounts the image the request names; `slot`, when not null, receives the
// slot used.
int MountImage(const MountRequest& request, int* slot);
// The same, its arguments one by one: a letter code 'C' to 'Z' names that
// letter (D: to Z: are taken), any other code `folder` when it is not empty.
int CVMount(int letterCode, const char* imagePath, uint8_t readOnly, uint8_t autolaunch, uint32_t mode,
            const char* tokenObject, const void* source, uint32_t sourceSize, const char* keyFile, const char* folder,
            int* slot);
// Mounts the encrypted partition named by its volume name on the letter.
int CVMount2(int letterCode, const char* volumeName, uint8_t readOnly, uint8_t autolaunch,
             const PartitionMountParams* params, const char* folder);
// Dismounts a slot: forced, or softly after a pause (5 while files are open).
int CVDismount(int slot, bool forced);

int CVGetCvdrvMountMap(uint64_t* map);
int CVGetCvdrvMountFolder(int slot, int* status, char folder[2048], char image[2048]);
int CVGetMountInfo(int slot, CVMountInfo* out);
bool CVIsSlotMounted(int slot);

// The driver's name of a mount folder: "\DosDevices\", the path and a
// trailing "/" (neither added twice). Logged.
std::u16string CanonifyMountFolderName(const char* path);
std::string CanonifyMountFolderNameA(const char* path);
// UTF-8 to the driver's wide characters; empty for invalid text.
std::u16string ToWideString(const std::string& text);

// True only for an existing directory (not a symbolic link to one) with no
// entries, on a file system that takes mount points (GetFileSystemKind 2),
// named by an absolute path.
bool IsEmptyFolder(const char* path);
// The folder as the driver and the mount manager take it: its absolute
// path with every symbolic link resolved; empty when it does not exist or
// is not absolute.
std::string CanonicalMountFolder(const char* path);

// Starts the programs of the folder `name` at the mount point `root`
// (symbolic links "*.lnk" to programs, then "*.sh" scripts), each detached,
// in that folder.
void RunStartupFolder(const char* root, const char* name);

// Drive arrival and removal notices, serialised by the machine's shell-update
// mutex; here each is a line of the log.
void CreateShellUpdatesMutex();
void NotifyShellDriveAdd(const char* root);
void NotifyShellDriveRemove(const char* root);
// Waits (a few seconds at most) until the notices of every program are out.
void WaitShellUpdates();

}  // namespace cv::volume
