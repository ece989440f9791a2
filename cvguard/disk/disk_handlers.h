#pragma once
// The handlers of the driver's disk requests, run side by side on the
// server's threads that dequeue them.
#include <cstdint>
#include <functional>
#include <string>

#include "cvdrv/kdisk/kdisk_records.h"
#include "cvguard/disk/disk_context.h"
#include "cvguard/disk/disk_info.h"
#include "cvguard/disk/requester_identity.h"

// 0, or kMountFailed whatever the cause (the cause goes to the log). The
// image or partition is opened as `requester`, the user the driver named
// beside the request; without one the mount fails.
uint32_t MountImageFunc(const uint8_t* key, uint64_t& handle, DiskContext& service, const std::string& fileName,
                        uint32_t processId, uint32_t keyLength, bool readOnly, const RequesterIdentity* requester);
uint32_t MountPartitionFunc(const uint8_t* masterKey, const uint8_t* scramblerIV, DiskContext& service,
                            const std::string& volumeName, uint32_t masterKeyLength, uint32_t ivLength,
                            uint32_t bytesPerSector, bool readOnly, uint64_t& handle, uint32_t scrambleFlags,
                            const CryptGuid& hashAlgo, const CryptGuid& dataAlgo, const RequesterIdentity* requester);
// 0, or kUnknownDisk.
uint32_t UnmountFunc(DiskContext& service, uint64_t handle);
// A flush of the disk: what was written is on the image's (or partition's)
// stable storage when this returns 0; else the reply status of the failure.
uint32_t FlushDiskFunc(DiskContext& service, uint64_t handle);
uint32_t QueryInfoFunc(DiskContext& service, uint64_t handle, cvdrv::KDISK_DISK_INFO& info);

struct TransferWork;
// Serve one transfer and answer it, on the calling thread.
void ReadSectors(const TransferWork& work);
void WriteSectors(const TransferWork& work);
// Serves a write without answering it: the status of its reply (0, or 87 for
// a disk that is not mounted, 8 without a buffer, else as WriteDiskData).
uint32_t WriteStatus(DiskContext& service, const TransferWork& work);

// The data side of a transfer, on a disk found in the table (used with the
// record's inUse lock held shared). Both return 0 on success, else the status
// word of the transfer's reply: a full disk beneath the image (112), a cipher
// failure (13), or any other failure (9). The file is read and written in
// whole media sectors of the device beneath it.
// Reads `length` plaintext bytes at a byte offset of the disk into `out`;
// `bounce` is a pooled 131,072-byte buffer for requests that are not whole
// media sectors (WholeMediaSectors), else unused.
uint32_t ReadDiskData(DiskInfo& disk, uint64_t offset, uint32_t length, uint8_t* out, uint8_t* bounce);
// Writes `length` plaintext bytes; `scratch` is a pooled 131,072-byte buffer
// where the sectors are encrypted (the data itself stays as it is).
uint32_t WriteDiskData(DiskInfo& disk, uint64_t offset, uint32_t length, const uint8_t* data, uint8_t* scratch);
// Makes [offset, offset + length) of the disk read as zeros (a discard or a
// zeroing): its whole sectors become a hole of the image file, which the
// image's records stop naming first; sectors it covers in part are written
// as encrypted zeros. KDISK_REPLY_NOT_SUPPORTED where the disk makes no
// holes (ImageWatch::MayPunch): the caller writes zeros itself. Else as
// WriteDiskData; `scratch` as there.
uint32_t ZeroDiskData(DiskInfo& disk, uint64_t offset, uint64_t length, uint8_t* scratch);
// Runs `work` on the disk of `handle` (its record's inUse lock held shared)
// with a pooled 131,072-byte scratch buffer: its status, or that of the
// disk not mounted (87), closed (9) or no buffer (8).
uint32_t WithWriteScratch(DiskContext& service, uint64_t handle,
                          const std::function<uint32_t(DiskInfo&, uint8_t*)>& work);
// Serves a zeroing request: its reply status.
uint32_t ZeroSectorsFunc(DiskContext& service, uint64_t handle, uint64_t offset, uint64_t length);

// Whether the request lies on whole media sectors of the disk's file.
bool WholeMediaSectors(const DiskInfo& disk, uint64_t offset, uint32_t length);

// A read or write being served; the data of a write stays in the held
// request slot until the answer.
struct TransferWork {
    DiskContext* service;
    CallContext* context;
    uint64_t handle;
    uint64_t offset;
    uint32_t length;
    const uint8_t* data;
};
