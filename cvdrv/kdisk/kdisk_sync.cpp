// Mount, unmount and query: synchronous calls with a 15 s time-out.
#include <cstring>
#include <system_error>
#include <thread>

#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/kdisk/kdisk_state.h"
#include "cvdrv/log/driver_log.h"
#include "platform/memory/locked_memory.h"

namespace cvdrv {

using namespace cv::kernel;

// Function-local static, built on first use. AsyncCall, SyncCall and the write path all read the
// same gateway and pool through it, so KDisk_Initialize must run before any request. After
// KDisk_Terminate every call fails with KDISK_CALL_FAILED until it runs again.
KDiskState& KDiskGlobals() {
    static KDiskState state;
    return state;
}

KDISK_STATUS KDisk_Initialize(IcgGateway& gateway) {
    KDiskState& state = KDiskGlobals();
    state.gateway = &gateway;
    // Each block holds 32768 bytes, so the largest record, a partition mount of 12340 bytes, fits
    // in one. Locked pool memory keeps key material in mount requests out of paged memory.
    state.buffers = std::make_unique<LookasideList>(kKDiskBufferSize, 16, PoolMemory::Locked);
    return KDISK_SUCCESS;
}

void KDisk_Terminate() {
    KDiskState& state = KDiskGlobals();
    // With either the pool or the gateway gone, SyncCall and AsyncCall return KDISK_CALL_FAILED
    // before touching the buffer.
    state.buffers.reset();
    state.gateway = nullptr;
}

namespace {

// Sends the request that `fill` builds and checks that the reply has exactly
// `replyLength` bytes; on success the reply is copied to `reply`. The buffer
// is wiped before it goes back to the pool.
struct SyncOptions {
    // The identity the service acts as. Only the two mounts set it.
    const Requester* onBehalfOf = nullptr;
    // An unmount of a dead disk passes kDeadDiskUnmountMs (0) here so that it is not waited for.
    uint32_t timeoutMs = kKDiskSyncTimeoutMs;
    // IcgCall stores the handle of the service that was asked here. KDisk_QueryInfo passes its
    // caller's `service` pointer.
    const void** carrier = nullptr;
    // Gets a reply that arrives after the wait ended. The mounts pass UndoLateMount.
    IcgLateReply lateReply = nullptr;
};

// A mount the service made after the driver gave up waiting for it: nobody
// holds the disk, so the service is told to let it go (on a thread of its
// own: this runs where the service's replies are taken).
void UndoLateMount(const uint8_t* reply, uint32_t length) {
    KDISK_MOUNT_REPLY mounted{};
    // Only a reply of exactly 12 bytes is read as a mount reply; anything else is dropped.
    if (length != sizeof(mounted)) return;
    std::memcpy(&mounted, reply, sizeof(mounted));
    // A failed mount, or a zero handle, leaves nothing to release.
    if (mounted.Status != KDISK_SUCCESS || mounted.Handle == 0) return;
    CVDRV_LOG("A mount answered after its request gave up: its disk 0x%llX is unmounted\n",
              static_cast<unsigned long long>(mounted.Handle));
    try {
        // KDisk_Unmount waits up to 15 s for its answer, which cannot be taken while this routine
        // holds the path where replies arrive, hence the detached thread. The handle is captured
        // by value because the reply buffer does not outlive this call. If no thread can be made,
        // the disk stays mounted and is only logged.
        std::thread([handle = mounted.Handle] { KDisk_Unmount(handle); }).detach();
    } catch (const std::system_error&) {
        CVDRV_LOG("The late mount's disk could not be unmounted: no thread\n");
    }
}

// The request's first requestLength bytes are zeroed before `fill`, so reserved fields and the
// unused tails of names and keys go out as zeros. IcgCall writes the reply over the request in the
// same block, sets `length` to the reply's size, and may use up to kKDiskBufferSize bytes.
template <class Fill>
KDISK_STATUS SyncCall(uint32_t requestLength, Fill fill, void* reply, uint32_t replyLength,
                      const SyncOptions& options = {}) {
    KDiskState& state = KDiskGlobals();
    if (state.gateway == nullptr || !state.buffers) {
        return KDISK_CALL_FAILED;
    }
    LookasideBlock buffer(*state.buffers);
    if (!buffer.valid()) {
        return KDISK_NO_MEMORY;
    }
    std::memset(buffer.data(), 0, requestLength);
    fill(buffer.data());
    uint32_t length = requestLength;
    const NTSTATUS status = IcgCall(*state.gateway, 0, buffer.data(), length, kKDiskBufferSize, options.timeoutMs,
                                    options.onBehalfOf, options.carrier, options.lateReply);
    KDISK_STATUS result = KDISK_SUCCESS;
    // STATUS_TIMEOUT is not a negative status, so it is tested on its own.
    if (status < 0 || status == STATUS_TIMEOUT) {
        result = KDISK_CALL_FAILED;  // no answer from the service is a failed call, not a bad reply
    } else if (length != replyLength) {
        result = IMAGE_INVALID_PARAM;
    } else {
        std::memcpy(reply, buffer.data(), replyLength);
        // The result is the reply's first word, the service's own status. A nonzero status is
        // returned as it stands, and the reply is still copied.
        std::memcpy(&result, buffer.data(), sizeof(result));
    }
    // The larger of the two sizes is wiped, so that neither the request's key bytes nor the reply
    // stay in the pooled block. For an image mount that is max(8208, 12) = 8208.
    cv::mem::SecureWipe(buffer.data(), std::max(requestLength, length));
    return result;
}

}  // namespace

// The key may be up to 4096 bytes. The name must be under 2048 characters so that its terminator
// fits.
KDISK_STATUS KDisk_MountImage(std::u16string_view fileName, uint32_t processId, const uint8_t* key, uint32_t keyLength,
                              bool readOnly, uint64_t& handle, const Requester& requester) {
    if (keyLength > MAX_KEY_LEN) {
        CVDRV_LOG("INVALID: nKeyLen(%d) > MAX_KEY_LEN(%d)\n", keyLength, MAX_KEY_LEN);
        return IMAGE_INVALID_PARAM;
    }
    if (fileName.size() >= MAX_FILENAME_LEN) {
        CVDRV_LOG("INVALID: ::wcslen('%s')('%S') >= MAX_FILENAME_LEN(%d)\n", "FileName", fileName, MAX_FILENAME_LEN);
        return IMAGE_INVALID_PARAM;
    }
    KDISK_MOUNT_REPLY reply{};
    // A mount that finishes after the 15 s wait goes to UndoLateMount, which unmounts it.
    const KDISK_STATUS status =
        SyncCall(sizeof(KDISK_MOUNT_IMAGE_REQUEST),
                 [&](uint8_t* buffer) {
                     auto* request = reinterpret_cast<KDISK_MOUNT_IMAGE_REQUEST*>(buffer);
                     request->Type = KDiskMountImage;
                     CopyWideName(request->FileName, fileName);
                     request->ProcessId = processId;
                     request->KeyLength = keyLength;
                     // With a zero length, `key` is never read.
                     if (keyLength != 0) {
                         std::memcpy(request->Key, key, keyLength);
                     }
                     request->ReadOnly = readOnly ? 1 : 0;
                 },
                 &reply, sizeof(reply), {&requester, kKDiskSyncTimeoutMs, nullptr, UndoLateMount});
    // On failure `handle` is left as it was.
    if (status == KDISK_SUCCESS) {
        handle = reply.Handle;
    }
    return status;
}

KDISK_STATUS KDisk_MountPartition(std::u16string_view volumeName, const uint8_t hashAlgorithm[16],
                                  const uint8_t dataAlgorithm[16], const uint8_t* iv, uint32_t ivLength,
                                  const uint8_t* masterKey, uint32_t masterKeyLength, uint32_t bytesPerSector,
                                  bool readOnly, uint64_t& handle, const Requester& requester) {
    // The limits come from the record's own arrays: 4096 bytes each for the IV and the master key,
    // and fewer than 2048 characters for the name.
    if (ivLength > sizeof(KDISK_MOUNT_PARTITION_REQUEST::Iv) ||
        masterKeyLength > sizeof(KDISK_MOUNT_PARTITION_REQUEST::MasterKey) || volumeName.size() >= MAX_FILENAME_LEN) {
        return IMAGE_INVALID_PARAM;
    }
    KDISK_MOUNT_REPLY reply{};
    const KDISK_STATUS status =
        SyncCall(sizeof(KDISK_MOUNT_PARTITION_REQUEST),
                 [&](uint8_t* buffer) {
                     auto* request = reinterpret_cast<KDISK_MOUNT_PARTITION_REQUEST*>(buffer);
                     request->Type = KDiskMountPartition;
                     CopyWideName(request->VolumeName, volumeName);
                     std::memcpy(request->HashAlgorithm, hashAlgorithm, 16);
                     std::memcpy(request->DataAlgorithm, dataAlgorithm, 16);
                     request->IvLength = ivLength;
                     if (ivLength != 0) {
                         std::memcpy(request->Iv, iv, ivLength);
                     }
                     request->MasterKeyLength = masterKeyLength;
                     if (masterKeyLength != 0) {
                         std::memcpy(request->MasterKey, masterKey, masterKeyLength);
                     }
                     request->BytesPerSector = bytesPerSector;
                     // Here ReadOnly is a 32-bit field, whereas the image mount's ReadOnly is one
                     // byte.
                     request->ReadOnly = readOnly ? 1 : 0;
                 },
                 &reply, sizeof(reply), {&requester, kKDiskSyncTimeoutMs, nullptr, UndoLateMount});
    if (status == KDISK_SUCCESS) {
        handle = reply.Handle;
    }
    return status;
}

namespace {

// Sends the 12-byte type-and-handle record. The size of `Reply` sets the exact reply length
// expected: 4 for an unmount, 1092 for a query.
template <class Reply>
KDISK_STATUS HandleCall(KDISK_REQUEST_TYPE type, uint64_t handle, Reply& reply, const SyncOptions& options) {
    return SyncCall(
        sizeof(KDISK_HANDLE_REQUEST),
        [&](uint8_t* buffer) {
            const KDISK_HANDLE_REQUEST request{type, handle};
            std::memcpy(buffer, &request, sizeof(request));
        },
        &reply, sizeof(reply), options);
}

}  // namespace

KDISK_STATUS KDisk_Unmount(uint64_t handle, uint32_t timeoutMs) {
    uint32_t status = 0;
    // The reply is the service's status word alone.
    return HandleCall(KDiskUnmount, handle, status, {nullptr, timeoutMs});
}

KDISK_STATUS KDisk_QueryInfo(uint64_t handle, KDISK_DISK_INFO& info, const void** service) {
    KDISK_QUERY_REPLY reply{};
    const KDISK_STATUS status = HandleCall(KDiskQueryInfo, handle, reply, {nullptr, kKDiskSyncTimeoutMs, service});
    if (status == KDISK_SUCCESS) {
        // A header length over 1024 is refused even though the field has 1028 bytes. `info` is
        // then left untouched.
        if (reply.Info.HeaderLength > kMaxHeaderLength) {
            return IMAGE_INVALID_PARAM;  // callers copy header-length bytes out of it
        }
        info = reply.Info;
    }
    return status;
}

}  // namespace cvdrv
