#pragma once
// The driver's requests to the mount service (mount, unmount, query, read,
// write, back up) over the inverted-call gateway. Results are KDISK_STATUS
// values: 0, 6, 8, 9, 10, or the service's own status word.
#include <cstdint>
#include <string_view>

#include "cvdrv/icg/inverted_call.h"
#include "cvdrv/kdisk/kdisk_records.h"

namespace cvdrv {

// Request buffers: requests of every type but writes are built in these, and
// a synchronous reply is written back over its request.
inline constexpr uint32_t kKDiskBufferSize = 32768;
inline constexpr uint32_t kKDiskSyncTimeoutMs = 15000;
// The unmount of a disk found dead is sent and not waited for: nobody uses
// its answer, a service that goes on later still closes the image, and a
// forced dismount must not add a wait of its own to the road's stall limit.
inline constexpr uint32_t kDeadDiskUnmountMs = 0;

// Driver-context words of a disk request that a transfer in progress uses
// (word 0 is left to whoever queued the request).
inline constexpr size_t kKDiskContextHandle = 1;
inline constexpr size_t kKDiskContextPieceOffset = 2;
inline constexpr size_t kKDiskContextPieceLength = 3;

// An asynchronous call found no service request to carry it: nothing was
// sent, and the call may be started again once the gateway is available.
inline constexpr KDISK_STATUS KDISK_NO_SERVICE_REQUEST = 10;

KDISK_STATUS KDisk_Initialize(IcgGateway& gateway);
void KDisk_Terminate();

// Names are wide strings without their terminator. A mount travels with its
// requester's identity beside the record (the records carry none, or only a
// process id), so the service opens the image or partition as that user.
KDISK_STATUS KDisk_MountImage(std::u16string_view fileName, uint32_t processId, const uint8_t* key, uint32_t keyLength,
                              bool readOnly, uint64_t& handle, const Requester& requester);
KDISK_STATUS KDisk_MountPartition(std::u16string_view volumeName, const uint8_t hashAlgorithm[16],
                                  const uint8_t dataAlgorithm[16], const uint8_t* iv, uint32_t ivLength,
                                  const uint8_t* masterKey, uint32_t masterKeyLength, uint32_t bytesPerSector,
                                  bool readOnly, uint64_t& handle, const Requester& requester);
// A disk found dead is let go without waiting (kDeadDiskUnmountMs): its
// service need not answer.
KDISK_STATUS KDisk_Unmount(uint64_t handle, uint32_t timeoutMs = kKDiskSyncTimeoutMs);
// With `service`, the handle of the service that was asked is stored there.
KDISK_STATUS KDisk_QueryInfo(uint64_t handle, KDISK_DISK_INFO& info, const void** service = nullptr);

// Asynchronous transfers: on 0 the disk request is completed later from the
// service's answer; on any other result the caller completes it.
KDISK_STATUS KDisk_ReadSectorsAsync(uint64_t handle, uint64_t byteOffset, uint32_t length, Request& diskRequest);
KDISK_STATUS KDisk_WriteSectorsAsync(uint64_t handle, const uint8_t* data, uint64_t byteOffset, uint32_t length,
                                     Request& diskRequest);
KDISK_STATUS KDisk_BackupImageAsync(std::u16string_view imageName, std::u16string_view backupName,
                                    Request& controlRequest);
// A flush: the disk request completes once the service has the image's data
// on stable storage.
KDISK_STATUS KDisk_FlushAsync(uint64_t handle, Request& diskRequest);

// A zeroing of the range a disk request of IOCTL_DISK_ZERO_RANGE names: the
// request completes once the service has the range reading as zeros (or says
// the disk cannot, STATUS_NOT_SUPPORTED).
KDISK_STATUS KDisk_ZeroSectorsAsync(uint64_t handle, Request& diskRequest);
void KDisk_ZeroSectorsComplete(void* diskRequest, uint8_t failed, const uint8_t* reply, uint32_t replyLength);

void KDisk_ReadSectorsComplete(void* diskRequest, uint8_t failed, const uint8_t* reply, uint32_t replyLength);
void KDisk_WriteSectorsComplete(void* diskRequest, uint8_t failed, const uint8_t* reply, uint32_t replyLength);
void KDisk_BackupImageComplete(void* controlRequest, uint8_t failed, const uint8_t* reply, uint32_t replyLength);
void KDisk_FlushComplete(void* diskRequest, uint8_t failed, const uint8_t* reply, uint32_t replyLength);

// The disk request's status for the status word of a transfer's reply: a full
// disk stays one (the writer sees ENOSPC), any other failure is
// STATUS_UNSUCCESSFUL.
NTSTATUS StatusOfTransferReply(uint32_t replyStatus);

}  // namespace cvdrv
