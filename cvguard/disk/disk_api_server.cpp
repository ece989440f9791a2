#include "cvguard/disk/disk_api_server.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>

#include "cvcipher/crypt_api.h"
#include "cvdrv/cvdrv_ioctl.h"
#include "cvguard/disk/backup_image.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/service_logger.h"
#include "cvguard/service_names.h"
#include "platform/base/last_error.h"
#include "platform/base/record_fields.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/memory/locked_memory.h"
#include "platform/volumes/drive_letter_set.h"
#include "platform/services/event_log.h"

namespace {

using namespace cvdrv;

constexpr uint32_t kBackupReplyLength = 4;
constexpr uint32_t kEventNoCiphers = 21;

// A wide name of a request, NUL-terminated within its field; nullopt when the
// field has no terminator or is no valid UTF-16.
bool NameOf(const char16_t* field, std::string& out) {
    size_t length = 0;
    while (length < MAX_FILENAME_LEN && field[length] != u'\0') ++length;
    return length < MAX_FILENAME_LEN && cv::Utf16ToUtf8(std::u16string_view(field, length), out);
}

// The disk handle that follows the type in every request but a mount.
uint64_t HandleOf(const uint8_t* request) {
    static_assert(offsetof(KDISK_READ_REQUEST, Handle) == offsetof(KDISK_HANDLE_REQUEST, Handle));
    static_assert(offsetof(KDISK_WRITE_REQUEST, Handle) == offsetof(KDISK_HANDLE_REQUEST, Handle));
    return cv::FieldValue<uint64_t>(request, offsetof(KDISK_HANDLE_REQUEST, Handle));
}

uint32_t WriteLengthOf(const uint8_t* request) {
    return cv::FieldValue<uint32_t>(request, offsetof(KDISK_WRITE_REQUEST, Length));
}

bool CheckBuffers(uint32_t requestLength, uint32_t expected, uint32_t capacity, uint32_t needed) {
    if (requestLength == expected && capacity >= needed) return true;
    CVGUARD_LOG("CHECK_BUFFERS failed, (%d != %d) || (%d != %d)\n", requestLength, expected, capacity, needed);
    return false;
}

uint32_t MountImage(CInvertedCallDiskAPIServer& server, const CallContext* context, uint8_t* request,
                    uint64_t& handle) {
    auto& mount = *reinterpret_cast<KDISK_MOUNT_IMAGE_REQUEST*>(request);
    std::string name;
    uint32_t status = kMountFailed;
    if (!HostHasCiphers()) {
        CVGUARD_LOG("Mount failed: %s\n", "no cipher plug-in");
        status = KDISK_CANNOT_DECRYPT;
    } else if (!NameOf(mount.FileName, name) || mount.KeyLength > MAX_KEY_LEN) {
        CVGUARD_LOG("Mount failed: %s\n", "Invalid parameter");
    } else {
        const std::optional<RequesterIdentity> requester = RequesterOf(context);
        status = MountImageFunc(mount.Key, handle, server, name, mount.ProcessId, mount.KeyLength, mount.ReadOnly != 0,
                                requester ? &*requester : nullptr);
    }
    // The key material does not stay behind in the request buffer.
    cv::mem::SecureWipe(mount.Key, sizeof(mount.Key));
    return status;
}

uint32_t MountPartition(CInvertedCallDiskAPIServer& server, const CallContext* context, uint8_t* request,
                        uint64_t& handle) {
    auto& mount = *reinterpret_cast<KDISK_MOUNT_PARTITION_REQUEST*>(request);
    const std::optional<RequesterIdentity> requester = RequesterOf(context);
    std::string name;
    uint32_t status = kMountFailed;
    if (!HostHasCiphers()) {
        CVGUARD_LOG("Mount failed: %s\n", "no cipher plug-in");
        status = KDISK_CANNOT_DECRYPT;
    } else if (!NameOf(mount.VolumeName, name)) {
        CVGUARD_LOG("Mount failed: %s\n", "Invalid parameter");
    } else {
        const auto hash = cv::FieldValue<CryptGuid>(mount.HashAlgorithm, 0);
        const auto data = cv::FieldValue<CryptGuid>(mount.DataAlgorithm, 0);
        // The scramble setting is not sent: the one that yields a boot sector wins.
        for (uint32_t scrambleFlags = 0; scrambleFlags < 2 && status != 0; ++scrambleFlags) {
            status = MountPartitionFunc(mount.MasterKey, mount.Iv, server, name, mount.MasterKeyLength, mount.IvLength,
                                        mount.BytesPerSector, mount.ReadOnly != 0, handle, scrambleFlags, hash, data,
                                        requester ? &*requester : nullptr);
            CVGUARD_LOG("MountPartition returns %d, scrambleFlags=%d\n", status, scrambleFlags);
        }
    }
    cv::mem::SecureWipe(mount.MasterKey, sizeof(mount.MasterKey));
    cv::mem::SecureWipe(mount.Iv, sizeof(mount.Iv));
    return status;
}

// A terminated name in the request's field at `offset`, as UTF-8.
bool NameAt(std::span<const uint8_t> request, size_t offset, std::string& out) {
    std::u16string name;
    return cv::FieldText(request, {offset, MAX_FILENAME_LEN}, name) && cv::Utf16ToUtf8(name, out);
}

uint32_t BackupImage(const CallContext* context, const uint8_t* request, uint32_t requestLength) {
    std::string image, backup;
    const std::span<const uint8_t> record(request, requestLength);
    if (requestLength < sizeof(KDISK_BACKUP_REQUEST) ||
        !NameAt(record, offsetof(KDISK_BACKUP_REQUEST, ImageFileName), image) ||
        !NameAt(record, offsetof(KDISK_BACKUP_REQUEST, BackupFileName), backup)) {
        CVGUARD_LOG("BackupImageAsyncFunc: malformed request, length %u\n", requestLength);
        return cv::win32::kInvalidParameter;
    }
    const std::optional<RequesterIdentity> requester = RequesterOf(context);
    return BackupImageFunc(image, backup, requester ? &*requester : nullptr);
}

int ReplyWithStatus(uint8_t* reply, uint32_t& replyLength, uint32_t status) {
    cv::PutFieldValue(reply, 0, status);
    replyLength = sizeof(status);
    return kReplyReady;
}

int ReplyWithHandle(uint8_t* reply, uint32_t& replyLength, uint32_t status, uint64_t handle) {
    const KDISK_MOUNT_REPLY answer{status, status == 0 ? handle : 0};
    cv::PutFieldValue(reply, 0, answer);
    replyLength = sizeof(answer);
    return kReplyReady;
}

}  // namespace

bool HostHasCiphers() {
    uint32_t algorithms = 0;
    return Crypt_QueryAlgoList(nullptr, &algorithms) == CRYPT_OK && algorithms != 0;
}

void AnswerSmall(CInvertedCallServer& server, CallContext* context, const void* reply, uint32_t length) {
    constexpr uint32_t kMaxSmallReply = 32;
    uint8_t message[sizeof(uint32_t) + kMaxSmallReply] = {};
    cv::PutFieldValue<uint32_t>(message, 0, context->callId);
    cv::PutFieldBytes(message, sizeof(uint32_t), reply, std::min(length, kMaxSmallReply));
    IcSendAsyncResponse(context, std::min(length, kMaxSmallReply), message + sizeof(uint32_t), server);
}

CInvertedCallDiskAPIServer::CInvertedCallDiskAPIServer(std::string pluginsFolder)
    : DiskContext(static_cast<CInvertedCallServer&>(*this)), pluginsFolder_(std::move(pluginsFolder)) {}

CInvertedCallDiskAPIServer::~CInvertedCallDiskAPIServer() { Stop(); }

bool CInvertedCallDiskAPIServer::OnStart() {
    // A host without plug-ins still serves: it tells every mount why it fails.
    Crypt_InitA(pluginsFolder_.c_str());
    if (!HostHasCiphers()) {
        const std::string text = "No cipher plug-in was loaded from '" + pluginsFolder_ +
                                 "': the service cannot decrypt, every mount fails until it has its plug-ins";
        CVGUARD_LOG("%s\n", text.c_str());
        cv::svc::WriteEvent(kServiceName, cv::svc::kEventError, 0, kEventNoCiphers, text);
    }
    readPool().SetItemSize(kSectorPoolItemSize);
    writePool().SetItemSize(kSectorPoolItemSize);
    return true;
}

void CInvertedCallDiskAPIServer::OnStop() {
    // Disks still mounted when the service stops are closed with it.
    disks().Clear();
    readPool().FreeAll();
    writePool().FreeAll();
    Crypt_End();
}

void CInvertedCallDiskAPIServer::DismountDisks() {
    uint64_t map = 0;
    uint32_t returned = 0;
    if (!Control(IOCTL_DISK_GET_MOUNT_MAP, nullptr, 0, &map, sizeof(map), &returned) || returned != sizeof(map)) {
        CVGUARD_LOG("Service stop: the driver's mount map cannot be read, 0x%X\n", cv::GetLastError());
        return;
    }
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        if (!cv::SlotInMountMap(map, static_cast<int>(slot))) continue;
        const uint8_t letterCode = static_cast<uint8_t>(kFirstLetterCode + slot);
        const bool dismounted = Control(IOCTL_DISK_UNMOUNT_FORCED, &letterCode, 1, nullptr, 0, &returned);
        CVGUARD_LOG("Service stop: slot %u dismounted, error %u\n", slot, dismounted ? 0u : cv::GetLastError());
    }
}

void CInvertedCallDiskAPIServer::RunTransfer(CallContext* context, const uint8_t* request, bool write) {
    // Held: the answer re-arms the slot, before the transfer returns here.
    // Run on the thread that read the request (no hand-over to wait for),
    // unless its disk already holds its share of the threads.
    IcMarkPending(*context, 1);
    const auto serve = [this, context, request, write] {
        if (write) {
            const auto head = cv::FieldValue<KDISK_WRITE_REQUEST>(request, 0);
            WriteSectors({this, context, head.Handle, head.ByteOffset, head.Length, request + sizeof(head)});
        } else {
            const auto head = cv::FieldValue<KDISK_READ_REQUEST>(request, 0);
            ReadSectors({this, context, head.Handle, head.ByteOffset, head.Length, nullptr});
        }
    };
    const uint64_t handle = HandleOf(request);
    const std::shared_ptr<DiskInfo> disk = disks().FindDiskInfo(handle);
    if (!disk) {
        serve();  // answered as a transfer of no disk
        return;
    }
    // As many threads as there are processors at most.
    static const uint32_t kThreadsPerDisk = std::max(1u, std::thread::hardware_concurrency());
    disk->transfers.Run(serve, kThreadsPerDisk);
}

// A transfer that cannot be served is still answered: the driver waits for
// exactly one answer per asynchronous call, without a time-out.
int CInvertedCallDiskAPIServer::AnswerTransferFailure(CallContext* context, uint32_t type, const uint8_t* request,
                                                      uint32_t requestLength) {
    IcMarkPending(*context, 0);
    if (type == KDiskReadSectors) {
        const uint8_t failed[kReadReplyFailedLength] = {kTransferFailed};
        AnswerSmall(*this, context, failed, sizeof(failed));
        return kAnsweredLater;
    }
    if (type == KDiskFlush || type == KDiskZeroSectors) {
        AnswerSmall(*this, context, &kTransferFailed, sizeof(kTransferFailed));
        return kAnsweredLater;
    }
    KDISK_WRITE_REPLY failed{kTransferFailed, 0, 0, 0};
    if (requestLength >= sizeof(KDISK_WRITE_REQUEST)) {
        const auto head = cv::FieldValue<KDISK_WRITE_REQUEST>(request, 0);
        failed = {kTransferFailed, head.Handle, head.ByteOffset, head.Length};
    }
    AnswerSmall(*this, context, &failed, sizeof(failed));
    return kAnsweredLater;
}

int CInvertedCallDiskAPIServer::ProcessInvertedCall(CallContext* context, uint8_t* request, uint32_t requestLength,
                                                    uint8_t* reply, uint32_t& replyLength) {
    if (requestLength <= 3) return kNoReply;
    const auto type = cv::FieldValue<uint32_t>(request, offsetof(KDISK_HANDLE_REQUEST, Type));
    // Every request runs side by side with the others: a mount reads its
    // image and an unmount syncs it, and storage that hangs under one disk
    // holds up no other disk's requests. The table has its own lock.
    uint64_t handle = 0;
    switch (type) {
        case KDiskMountImage: {
            if (!CheckBuffers(requestLength, sizeof(KDISK_MOUNT_IMAGE_REQUEST), replyLength, sizeof(KDISK_MOUNT_REPLY)))
                return kNoReply;
            CVGUARD_LOG("ProcessInvertedCall:MountImageFunc\n");
            const uint32_t status = MountImage(*this, context, request, handle);
            return ReplyWithHandle(reply, replyLength, status, handle);
        }
        case KDiskMountPartition: {
            if (!CheckBuffers(requestLength, sizeof(KDISK_MOUNT_PARTITION_REQUEST), replyLength,
                              sizeof(KDISK_MOUNT_REPLY)))
                return kNoReply;
            CVGUARD_LOG("ProcessInvertedCall:MountPartitionFunc\n");
            const uint32_t status = MountPartition(*this, context, request, handle);
            return ReplyWithHandle(reply, replyLength, status, handle);
        }
        case KDiskUnmount:
            if (!CheckBuffers(requestLength, sizeof(KDISK_HANDLE_REQUEST), replyLength, sizeof(uint32_t)))
                return kNoReply;
            CVGUARD_LOG("ProcessInvertedCall:UnmountFunc\n");
            return ReplyWithStatus(reply, replyLength, UnmountFunc(*this, HandleOf(request)));
        case KDiskQueryInfo: {
            if (!CheckBuffers(requestLength, sizeof(KDISK_HANDLE_REQUEST), replyLength, sizeof(KDISK_QUERY_REPLY)))
                return kNoReply;
            KDISK_QUERY_REPLY answer{};
            answer.Status = QueryInfoFunc(*this, HandleOf(request), answer.Info);
            cv::PutFieldValue(reply, 0, answer);
            replyLength = sizeof(answer);
            return kReplyReady;
        }
        case KDiskReadSectors:
            if (requestLength != sizeof(KDISK_READ_REQUEST)) break;
            RunTransfer(context, request, false);
            return kAnsweredLaterHeld;
        case KDiskWriteSectors:
            // The length must describe exactly the data that came with it.
            if (requestLength <= sizeof(KDISK_WRITE_REQUEST) ||
                WriteLengthOf(request) != requestLength - sizeof(KDISK_WRITE_REQUEST) ||
                WriteLengthOf(request) > kMaxWritePiece)
                break;
            RunTransfer(context, request, true);
            return kAnsweredLaterHeld;
        case KDiskFlush: {
            if (requestLength != sizeof(KDISK_HANDLE_REQUEST)) break;
            // Answered from this thread once the data is on stable storage;
            // the slot serves other requests meanwhile.
            IcMarkPending(*context, 0);
            const uint32_t status = FlushDiskFunc(*this, HandleOf(request));
            AnswerSmall(*this, context, &status, sizeof(status));
            return kAnsweredLater;
        }
        case KDiskZeroSectors: {
            if (requestLength != sizeof(KDISK_ZERO_REQUEST)) break;
            // As a flush: answered from this thread, the slot serves others meanwhile.
            IcMarkPending(*context, 0);
            const auto head = cv::FieldValue<KDISK_ZERO_REQUEST>(request, 0);
            const uint32_t status = ZeroSectorsFunc(*this, head.Handle, head.ByteOffset, head.Length);
            AnswerSmall(*this, context, &status, sizeof(status));
            return kAnsweredLater;
        }
        case KDiskBackupImage: {
            CVGUARD_LOG("BackupImageAsyncFunc\n");
            // The driver waits for one answer without a time-out: every backup
            // request gets it, 0 or the Win32 error of the copy. The copy runs
            // on this thread; the slot serves other requests meanwhile.
            IcMarkPending(*context, 0);
            const uint32_t status = BackupImage(context, request, requestLength);
            AnswerSmall(*this, context, &status, kBackupReplyLength);
            return kAnsweredLater;
        }
        default: return kNoReply;
    }
    CVGUARD_LOG("ProcessInvertedCall: malformed transfer, flush or zeroing request, type %u, length %u\n", type,
                requestLength);
    return AnswerTransferFailure(context, type, request, requestLength);
}
