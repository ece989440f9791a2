/*
 * Fixes the control codes, letter-code range, size limits and pack(1) records that user-mode
 * clients and the driver exchange. The static_asserts pin each record's size and key offsets, so
 * any change to a field's type or array length that would shift the layout stops the build.
 */
#pragma once
// The driver's control codes and their records, as user-mode clients send
// them to "\\.\cvdrv" (and IOCTL_DISK_GET_MOUNT_INFO to "\\.\X:"). Records are
// packed little-endian; their sizes and offsets are fixed.
#include <cstddef>
#include <cstdint>

namespace cvdrv {

inline constexpr uint32_t IOCTL_DISK_MOUNT_IMAGE = 0x80002A80;
inline constexpr uint32_t IOCTL_DISK_UNMOUNT_FORCED = 0x80002A84;
inline constexpr uint32_t IOCTL_DISK_GET_MOUNT_INFO = 0x80002A8C;
inline constexpr uint32_t IOCTL_DISK_UNMOUNT = 0x80002A94;
inline constexpr uint32_t IOCTL_DISK_MOUNT_VOLUME = 0x80002A98;
inline constexpr uint32_t IOCTL_DISK_GET_DISK_INFO = 0x80002A9C;
inline constexpr uint32_t IOCTL_DISK_GET_IMAGE_HEADER = 0x80002AA0;
inline constexpr uint32_t IOCTL_DISK_BACKUP_COPY = 0x80002AA4;
inline constexpr uint32_t IOCTL_DISK_GET_MOUNT_MAP = 0x80002AA8;
inline constexpr uint32_t IOCTL_DISK_GET_MOUNT_INFO_EXTENDED = 0x80002AAC;
inline constexpr uint32_t IOCTL_DISK_MOUNT_FOLDER_CONTROL = 0x80002AB0;
inline constexpr uint32_t IOCTL_DISK_FLUSH_BUFFERS = 0x80002AB4;

// Letter codes: 'C' (slot 0) to 130 (slot 63); slots 0..23 are C: to Z:,
// 24..63 hold disks moved to folders.
inline constexpr uint32_t kFirstLetterCode = 67;
// 130 = 67 + 63, so the codes map one-to-one onto kSlotCount slots as slot = code − 67. For
// example, 'E' (69) is slot 2, and kFirstFolderSlot 24 is code 91, the first code past 'Z' (90).
inline constexpr uint32_t kLastLetterCode = 130;
inline constexpr uint32_t kSlotCount = 64;
inline constexpr uint32_t kFirstFolderSlot = 24;
inline constexpr uint32_t kMaxNameCharacters = 2048;  // including the terminator
inline constexpr uint32_t kMaxMountKeyLength = 4096;

// CVDRV_FOLDER_CONTROL operations.
inline constexpr uint32_t kFolderFindSlot = 0;
inline constexpr uint32_t kFolderMoveToSlot = 2;

#pragma pack(push, 1)

struct CVDRV_MOUNT_IMAGE {
    uint16_t LetterCode;
    // 8192 bytes sit here regardless of KeyLength, so KeyLength always lands at offset 8194.
    uint8_t Key[8192];  // only the first KeyLength bytes count
    uint32_t KeyLength;
    uint32_t ReadOnly;
    uint64_t ProcessId;  // written by the driver
    uint64_t ThreadId;   // written by the driver
    char16_t ImageFileName[2048];
    char16_t FolderName[2048];
};

struct CVDRV_MOUNT_VOLUME {
    uint16_t LetterCode;
    uint8_t HashAlgorithm[16];
    uint8_t DataAlgorithm[16];
    uint8_t ScramblerIv[64];
    uint8_t MasterKey[256];
    uint32_t BytesPerSector;
    uint32_t ReadOnly;
    char16_t VolumeName[4096];
};

struct CVDRV_DISK_INFO {
    uint16_t LetterCode;
    uint8_t HashAlgorithm[16];
    uint8_t KeyAlgorithm[16];
    uint8_t Reserved1[4];
    uint8_t DataAlgorithm[16];
    uint8_t Reserved2[4];
    uint32_t HeaderLength;
};

struct BACKUP_ITEMDATA {
    uint32_t Size;
    uint32_t Reserved;
    uint32_t ImageNameLength;   // characters
    uint32_t BackupNameLength;  // characters
    // A variable-length item: the image name, then the backup name, both in char16_t, laid out
    // past this fixed part.
    char16_t ImageFileName[1];  // then the backup name, ImageNameLength characters on
};

struct CVDRV_MOUNT_INFO_EXTENDED {
    uint32_t FolderStatus;
    int32_t SlotIndex;
    uint32_t ReadOnly;
    char16_t FolderName[2048];
    char16_t FileName[2048];
    // These 5 bytes bring the size to 8209, the same as CVDRV_FOLDER_CONTROL.
    uint8_t Unused[5];
};

struct CVDRV_FOLDER_CONTROL {
    uint32_t Operation;
    int32_t SlotIndex;
    uint32_t Reserved1;
    char16_t FolderName[4096];
    uint8_t LetterCode;
    // LetterCode is a single byte here, unlike the uint16_t LetterCode in the mount and info
    // records.
    uint8_t Reserved2[4];
};

#pragma pack(pop)

// 2 + 8192 + 4 + 4 + 8 + 8 = 8218 for ImageFileName, then 2 × 2048 twice gives 16410.
static_assert(sizeof(CVDRV_MOUNT_IMAGE) == 16410);
static_assert(offsetof(CVDRV_MOUNT_IMAGE, KeyLength) == 8194);
static_assert(offsetof(CVDRV_MOUNT_IMAGE, ReadOnly) == 8198);
static_assert(offsetof(CVDRV_MOUNT_IMAGE, ProcessId) == 8202);
static_assert(offsetof(CVDRV_MOUNT_IMAGE, ThreadId) == 8210);
static_assert(offsetof(CVDRV_MOUNT_IMAGE, ImageFileName) == 8218);
static_assert(offsetof(CVDRV_MOUNT_IMAGE, FolderName) == 12314);

// 2 + 16 + 16 + 64 = 98 for MasterKey; 362 + 2 × 4096 = 8554.
static_assert(sizeof(CVDRV_MOUNT_VOLUME) == 8554);
static_assert(offsetof(CVDRV_MOUNT_VOLUME, MasterKey) == 98);
static_assert(offsetof(CVDRV_MOUNT_VOLUME, BytesPerSector) == 354);
static_assert(offsetof(CVDRV_MOUNT_VOLUME, ReadOnly) == 358);
static_assert(offsetof(CVDRV_MOUNT_VOLUME, VolumeName) == 362);

// 2 + 16 + 16 + 4 + 16 + 4 = 58 for HeaderLength, plus 4 gives 62.
static_assert(sizeof(CVDRV_DISK_INFO) == 62);
static_assert(offsetof(CVDRV_DISK_INFO, KeyAlgorithm) == 18);
static_assert(offsetof(CVDRV_DISK_INFO, DataAlgorithm) == 38);
static_assert(offsetof(CVDRV_DISK_INFO, HeaderLength) == 58);

// The 16-byte fixed part plus one char16_t.
inline constexpr uint32_t kBackupItemMinimum = 18;
static_assert(offsetof(BACKUP_ITEMDATA, ImageFileName) == 16);

// 12 + 2 × 2048 = 4108 for FileName; + 4096 + 5 = 8209.
static_assert(sizeof(CVDRV_MOUNT_INFO_EXTENDED) == 8209);
static_assert(offsetof(CVDRV_MOUNT_INFO_EXTENDED, FileName) == 4108);

static_assert(sizeof(CVDRV_FOLDER_CONTROL) == 8209);
static_assert(offsetof(CVDRV_FOLDER_CONTROL, FolderName) == 12);
// 12 + 2 × 4096 = 8204 for LetterCode; + 1 + 4 = 8209.
static_assert(offsetof(CVDRV_FOLDER_CONTROL, LetterCode) == 8204);

}  // namespace cvdrv
