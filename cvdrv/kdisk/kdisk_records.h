#pragma once
// The records of the driver's requests to the mount service and of its
// replies. They cross into the service process: packed, little-endian,
// sizes and offsets fixed.
#include <cstddef>
#include <cstdint>

namespace cvdrv {

enum KDISK_REQUEST_TYPE : uint32_t {
    KDiskMountImage = 0,
    KDiskMountPartition = 1,
    KDiskUnmount = 2,
    KDiskQueryInfo = 3,
    KDiskReadSectors = 4,
    KDiskWriteSectors = 5,
    KDiskBackupImage = 6,
    // A flush of the disk: KDISK_HANDLE_REQUEST, answered with a status (4
    // bytes) once what was written is on the image's stable storage.
    KDiskFlush = 7,
    // A range of the disk to read as zeros from now on (a discard or a
    // zeroing): KDISK_ZERO_REQUEST, answered with a status (4 bytes) once the
    // range reads as zeros; KDISK_REPLY_NOT_SUPPORTED when the disk leaves
    // it to the caller to write zeros.
    KDiskZeroSectors = 8,
};

using KDISK_STATUS = uint32_t;
inline constexpr KDISK_STATUS KDISK_SUCCESS = 0;
inline constexpr KDISK_STATUS IMAGE_INVALID_PARAM = 6;  // name or key too long, reply of the wrong size
inline constexpr KDISK_STATUS KDISK_NO_MEMORY = 8;
inline constexpr KDISK_STATUS KDISK_CALL_FAILED = 9;  // the inverted call failed
// A mount the service cannot serve at all, whatever the key: it has no
// cipher plug-in, so it can decrypt nothing. Not a wrong key.
inline constexpr KDISK_STATUS KDISK_CANNOT_DECRYPT = 13;
// A writable mount of an image that lost data while no disk of it was
// mounted: it mounts read-only only, so that what is left can be copied off.
inline constexpr KDISK_STATUS KDISK_IMAGE_DAMAGED = 1392;
// An image file that ends inside its header: cut short, it holds no disk.
inline constexpr KDISK_STATUS KDISK_HEADER_CUT = 38;
// A writable mount whose record of what the image holds cannot be written:
// the disk that holds the image is full.
inline constexpr KDISK_STATUS KDISK_NO_ROOM_FOR_RECORD = 112;

// Status words of the service's transfer replies beyond 0: the write reply's
// "invalid parameter" (the disk is not mounted) and "no memory", the cipher's
// failure, a failed transfer, and a full disk beneath the image.
inline constexpr uint32_t KDISK_REPLY_INVALID_PARAMETER = 87;
inline constexpr uint32_t KDISK_REPLY_NO_MEMORY = 8;
inline constexpr uint32_t KDISK_REPLY_CIPHER_FAILED = 13;
inline constexpr uint32_t KDISK_REPLY_FAILED = 9;
inline constexpr uint32_t KDISK_REPLY_DISK_FULL = 112;
inline constexpr uint32_t KDISK_REPLY_NOT_SUPPORTED = 50;

inline constexpr uint32_t MAX_FILENAME_LEN = 2048;  // characters; a name has fewer
inline constexpr uint32_t MAX_KEY_LEN = 4096;       // bytes of key material
inline constexpr uint32_t kMaxWritePiece = 131072;  // data bytes of one write request
inline constexpr uint32_t kMaxHeaderLength = 1024;

#pragma pack(push, 1)

struct KDISK_MOUNT_IMAGE_REQUEST {
    uint32_t Type;
    char16_t FileName[MAX_FILENAME_LEN];
    uint32_t ProcessId;
    uint32_t KeyLength;
    uint8_t Key[MAX_KEY_LEN];
    uint8_t ReadOnly;
    uint8_t Reserved[3];
};

struct KDISK_MOUNT_PARTITION_REQUEST {
    uint32_t Type;
    char16_t VolumeName[MAX_FILENAME_LEN];
    uint8_t HashAlgorithm[16];
    uint8_t DataAlgorithm[16];
    uint32_t IvLength;
    uint8_t Iv[4096];
    uint32_t MasterKeyLength;
    uint8_t MasterKey[4096];
    uint32_t BytesPerSector;
    uint32_t ReadOnly;
};

struct KDISK_HANDLE_REQUEST {
    uint32_t Type;
    uint64_t Handle;
};

struct KDISK_MOUNT_REPLY {
    uint32_t Status;
    uint64_t Handle;
};

struct KDISK_DISK_INFO {
    uint64_t VolumeSize;
    uint8_t KeyAlgorithm[16];
    uint8_t HashAlgorithm[16];
    uint8_t DataAlgorithm[16];
    uint32_t HeaderLength;
    uint8_t Header[1028];
};

struct KDISK_QUERY_REPLY {
    uint32_t Status;
    KDISK_DISK_INFO Info;
};

struct KDISK_READ_REQUEST {
    uint32_t Type;
    uint64_t Handle;
    uint64_t ByteOffset;
    uint32_t Length;
};

// The fixed start of a read reply; the data begins DataOffset bytes after it.
struct KDISK_READ_REPLY {
    uint32_t Status;
    uint32_t DataLength;
    uint16_t DataOffset;
};

// Followed by Length data bytes.
struct KDISK_WRITE_REQUEST {
    uint32_t Type;
    uint64_t Handle;
    uint64_t ByteOffset;
    uint32_t Length;
    uint8_t Reserved[2];
};

struct KDISK_WRITE_REPLY {
    uint32_t Status;
    uint64_t Handle;
    uint64_t ByteOffset;
    uint32_t Length;
};

struct KDISK_ZERO_REQUEST {
    uint32_t Type;
    uint64_t Handle;
    uint64_t ByteOffset;
    uint64_t Length;
};

struct KDISK_BACKUP_REQUEST {
    uint32_t Type;
    char16_t ImageFileName[MAX_FILENAME_LEN];
    char16_t BackupFileName[MAX_FILENAME_LEN];
};

#pragma pack(pop)

static_assert(sizeof(KDISK_MOUNT_IMAGE_REQUEST) == 8208);
static_assert(offsetof(KDISK_MOUNT_IMAGE_REQUEST, FileName) == 4);
static_assert(offsetof(KDISK_MOUNT_IMAGE_REQUEST, ProcessId) == 4100);
static_assert(offsetof(KDISK_MOUNT_IMAGE_REQUEST, KeyLength) == 4104);
static_assert(offsetof(KDISK_MOUNT_IMAGE_REQUEST, Key) == 4108);
static_assert(offsetof(KDISK_MOUNT_IMAGE_REQUEST, ReadOnly) == 8204);

static_assert(sizeof(KDISK_MOUNT_PARTITION_REQUEST) == 12340);
static_assert(offsetof(KDISK_MOUNT_PARTITION_REQUEST, HashAlgorithm) == 4100);
static_assert(offsetof(KDISK_MOUNT_PARTITION_REQUEST, DataAlgorithm) == 4116);
static_assert(offsetof(KDISK_MOUNT_PARTITION_REQUEST, IvLength) == 4132);
static_assert(offsetof(KDISK_MOUNT_PARTITION_REQUEST, Iv) == 4136);
static_assert(offsetof(KDISK_MOUNT_PARTITION_REQUEST, MasterKeyLength) == 8232);
static_assert(offsetof(KDISK_MOUNT_PARTITION_REQUEST, MasterKey) == 8236);
static_assert(offsetof(KDISK_MOUNT_PARTITION_REQUEST, BytesPerSector) == 12332);
static_assert(offsetof(KDISK_MOUNT_PARTITION_REQUEST, ReadOnly) == 12336);

static_assert(sizeof(KDISK_HANDLE_REQUEST) == 12);
static_assert(sizeof(KDISK_MOUNT_REPLY) == 12);

static_assert(sizeof(KDISK_DISK_INFO) == 1088);
static_assert(offsetof(KDISK_DISK_INFO, KeyAlgorithm) == 8);
static_assert(offsetof(KDISK_DISK_INFO, HashAlgorithm) == 24);
static_assert(offsetof(KDISK_DISK_INFO, DataAlgorithm) == 40);
static_assert(offsetof(KDISK_DISK_INFO, HeaderLength) == 56);
static_assert(offsetof(KDISK_DISK_INFO, Header) == 60);
static_assert(sizeof(KDISK_QUERY_REPLY) == 1092);

static_assert(sizeof(KDISK_READ_REQUEST) == 24);
static_assert(offsetof(KDISK_READ_REQUEST, ByteOffset) == 12);
static_assert(offsetof(KDISK_READ_REQUEST, Length) == 20);
static_assert(sizeof(KDISK_READ_REPLY) == 10);
inline constexpr uint32_t kReadReplyFailedLength = 12;
inline constexpr uint32_t kReadReplySlack = 523;  // a reply is data length + 523 bytes

static_assert(sizeof(KDISK_WRITE_REQUEST) == 26);
static_assert(offsetof(KDISK_WRITE_REQUEST, Length) == 20);
static_assert(sizeof(KDISK_WRITE_REPLY) == 24);
static_assert(offsetof(KDISK_WRITE_REPLY, ByteOffset) == 12);
static_assert(offsetof(KDISK_WRITE_REPLY, Length) == 20);

static_assert(sizeof(KDISK_ZERO_REQUEST) == 28);
static_assert(offsetof(KDISK_ZERO_REQUEST, ByteOffset) == 12);
static_assert(offsetof(KDISK_ZERO_REQUEST, Length) == 20);

static_assert(sizeof(KDISK_BACKUP_REQUEST) == 8196);
static_assert(offsetof(KDISK_BACKUP_REQUEST, BackupFileName) == 4100);

}  // namespace cvdrv
