#pragma once
// The handlers of the driver's disk requests, run on the server's threads that
// dequeue them: mount, unmount and query one at a time, reads and writes side
// by side.
#include <cstdint>
#include <string>

#include "cvdrv/kdisk/kdisk_records.h"
#include "cvguard/disk/disk_info.h"
#include "cvguard/disk/requester_identity.h"

class CInvertedCallDiskAPIServer;

// 0, or kMountFailed whatever the cause (the cause goes to the log). The
// image or partition is opened as `requester`, the user the driver named
// beside the request; without one the mount fails.
uint32_t MountImageFunc(const uint8_t* key, uint64_t& handle, CInvertedCallDiskAPIServer& server,
                        const std::string& fileName, uint32_t processId, uint32_t keyLength, bool readOnly,
                        const RequesterIdentity* requester);
uint32_t MountPartitionFunc(const uint8_t* masterKey, const uint8_t* scramblerIV, CInvertedCallDiskAPIServer& server,
                            const std::string& volumeName, uint32_t masterKeyLength, uint32_t ivLength,
                            uint32_t bytesPerSector, bool readOnly, uint64_t& handle, uint32_t scrambleFlags,
                            const CryptGuid& hashAlgo, const CryptGuid& dataAlgo, const RequesterIdentity* requester);
// 0, or kUnknownDisk.
uint32_t UnmountFunc(CInvertedCallDiskAPIServer& server, uint64_t handle);
uint32_t QueryInfoFunc(CInvertedCallDiskAPIServer& server, uint64_t handle, cvdrv::KDISK_DISK_INFO& info);

struct TransferWork;
// Serve one transfer and answer it, on the calling thread.
void ReadSectors(const TransferWork& work);
void WriteSectors(const TransferWork& work);

// The data side of a transfer, on a disk found in the table (used with the
// record's inUse lock held shared). Both return true on success.
// Reads `length` plaintext bytes at a byte offset of the disk into `out`;
// `bounce` is a pooled 131,072-byte buffer for requests not aligned to sectors.
bool ReadDiskData(DiskInfo& disk, uint64_t offset, uint32_t length, uint8_t* out, uint8_t* bounce);
// Writes `length` plaintext bytes; `scratch` is a pooled 131,072-byte buffer
// where the sectors are encrypted (the data itself stays as it is).
bool WriteDiskData(DiskInfo& disk, uint64_t offset, uint32_t length, const uint8_t* data, uint8_t* scratch);

class CInvertedCallDiskAPIServer;
struct CallContext;

// A read or write being served; the data of a write stays in the held
// request slot until the answer.
struct TransferWork {
    CInvertedCallDiskAPIServer* server;
    CallContext* context;
    uint64_t handle;
    uint64_t offset;
    uint32_t length;
    const uint8_t* data;
};
