// Mounting a partition with the key material the management program sent: the
// key is right when the volume's start decrypts to a plain one, or, while an
// encryption cut in its first chunk waits for recovery, when it is the one
// the progress file records.
#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "cvguard/disk/device_paths.h"
#include "cvguard/disk/disk_context.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/disk/idle_thread.h"
#include "cvguard/disk/mount_registration.h"
#include "cvguard/disk/progress_file.h"
#include "cvguard/disk/requester_identity.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"
#include "platform/memory/locked_memory.h"
#include "volume/partition/cut_start.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/plain_probe.h"

namespace {

using cv::files::File;

constexpr uint32_t kMaxMediaSector = 4096;

// The disk mutex is named after the status file, with the characters that
// cannot be part of one name replaced.
std::string DiskMutexName(const std::string& statusFile) {
    std::string name = "IdleThreadMutex_" + statusFile;
    std::replace_if(
        name.begin() + 16, name.end(), [](char c) { return c == ':' || c == '?' || c == '\\' || c == '/'; }, '_');
    return name;
}

// The volume's start the key check reads: whole media sectors, at most the
// plain probe's 512 KiB (all below the fence of a handed-over encryption).
size_t KeyCheckBytes(const DiskInfo& disk) {
    const uint64_t probe = std::min<uint64_t>(cv::volume::kPlainProbeBytes, disk.volumeSize);
    return size_t(probe - probe % disk.mediaSectorSize);
}

// The key is right when the volume's start decrypts to a plain one: a boot
// sector or a signature libblkid knows. Three zero bytes would pass a wrong
// key once in 2^24 tries.
void CheckKey(const File& volume, DiskInfo& disk) {
    const size_t bytes = KeyCheckBytes(disk);
    cv::mem::LockedBuffer start(std::max<size_t>(bytes, 1));
    if (!start.valid() || start.data() == nullptr) throw MountFailure{"Allocate failed"};
    size_t done = 0;
    if (bytes == 0 || volume.ReadAt(0, start.data(), bytes, &done) != cv::win32::kSuccess || done != bytes) {
        throw MountFailure{"CAtlFile::Read failed"};
    }
    const int decrypted =
        Image_DecryptSectors(CipherPool::Lease(disk.ciphers).get(), start.data(), uint32_t(bytes / disk.sectorSize), 0);
    const bool plain = decrypted == 0 && cv::volume::IsPlainStart(std::span(start.data(), bytes));
    start.Wipe();
    if (decrypted != 0) {
        CVGUARD_LOG("Image_DecryptSectors failed, 0x%x\n", decrypted);
        throw MountFailure{"Image_DecryptSectors failed"};
    }
    if (!plain) throw MountFailure{"Invalid boot sector"};
}

void ThrowIfRefused(const PartitionFence& fence) {
    if (!fence.refused) return;
    CVGUARD_LOG("The partition's operation in place refuses the mount: %s\n", fence.why.c_str());
    throw MountFailure{"Partition operation in progress"};
}

// The rest of a handed-over encryption goes on in the background. Without a
// thread the fence stays, and the next mount goes on.
void StartIdleThread(DiskInfo& disk, PartitionStateFiles files, const std::string& statusFile) {
    try {
        disk.idle = std::make_unique<IdleThread>(disk, std::move(files), statusFile);
    } catch (const std::system_error& error) {
        CVGUARD_LOG("The background encryption cannot start: %s\n", error.what());
    }
}

std::shared_ptr<DiskInfo> OpenPartition(const std::string& path, const std::string& volumeName,
                                        const RequesterIdentity& requester, const std::string& statusFile,
                                        const ImageKeyMaterial& material, bool readOnly) {
    auto disk = std::make_shared<DiskInfo>();
    CreateCiphers(*disk, [&material](ImageCryptContext* context) {
        return Image_CreatePartitionCryptContext(&material, context);
    });
    disk->sectorSize = material.SectorSize;
    disk->hashAlgo = material.HashAlgo;
    disk->dataAlgo = material.DataAlgo;
    // The key is checked through the descriptor the disk keeps.
    OpenAsRequester(requester, path, readOnly, *disk);
    disk->mediaSectorSize = MediaSectorSize(disk->file.fd());
    if (!DeviceSize(disk->file.fd(), disk->volumeSize)) throw MountFailure{"DeviceIoControl failed"};
    const uint32_t media = disk->mediaSectorSize;
    if (media > kMaxMediaSector || media < disk->sectorSize || media % disk->sectorSize != 0) {
        CVGUARD_LOG("Invalid media sector size, %u\n", media);
        throw MountFailure{"Invalid media size"};
    }
    PartitionFence fence = ReadProcessedBlocks(volumeName, disk->volumeSize / disk->sectorSize, material);
    ThrowIfRefused(fence);
    // An encryption cut in its first chunk leaves the start part plain, part
    // encrypted: the progress file's digest, which ReadProcessedBlocks found
    // to be the key's with its scramble flags, proves the key then, and the
    // chunk is recovered before the start is checked.
    const uint64_t checkedSectors = KeyCheckBytes(*disk) / disk->sectorSize;
    const bool startCut =
        cv::volume::StartAwaitsRecovery(cv::volume::kPartitionEncrypt, fence.fence, fence.journalled, checkedSectors);
    if (!startCut) CheckKey(disk->file, *disk);
    const std::string mutexName = DiskMutexName(statusFile);
    CVGUARD_LOG("Mutex names is %s\n", mutexName.c_str());
    disk->diskMutex = cv::sync::CreateMutex(mutexName, false);
    if (!disk->diskMutex) {
        CVGUARD_LOG("Can't create mutex '%s'\n", mutexName.c_str());
        throw MountFailure{"Can't create mutex"};
    }
    // A cut batch is finished through the disk's own descriptor, before the
    // fence is taken; only a writable mount can do that, or go on.
    const bool writable = (disk->file.access() & cv::files::kWrite) != 0;
    cv::volume::FdSectorStore sectors(disk->file.fd(), 0, disk->sectorSize, disk->volumeSize / disk->sectorSize);
    DiskCipherTransform transform(disk->ciphers);
    fence = RecoverCutBatch(std::move(fence), writable ? &sectors : nullptr, transform);
    ThrowIfRefused(fence);
    // Recovered, the start is the key's whole (a torn journal's batch wrote
    // nothing: the start stays plain below a fence of 0).
    if (startCut && fence.fence >= checkedSectors) CheckKey(disk->file, *disk);
    disk->EncryptionFence = fence.fence;
    if (fence.fence != kNoFence && writable) StartIdleThread(*disk, std::move(fence.files), statusFile);
    return disk;
}

}  // namespace

uint32_t MountPartitionFunc(const uint8_t* masterKey, const uint8_t* scramblerIV, DiskContext& service,
                            const std::string& volumeName, uint32_t masterKeyLength, uint32_t ivLength,
                            uint32_t bytesPerSector, bool readOnly, uint64_t& handle, uint32_t scrambleFlags,
                            const CryptGuid& hashAlgo, const CryptGuid& dataAlgo, const RequesterIdentity* requester) {
    CVGUARD_LOG("Mounting volume %s..., MasterKeyLen=%u, ScramblerIVLen=%u\n", volumeName.c_str(), masterKeyLength,
                ivLength);
    const std::string statusFile = StatusFilePath(volumeName);
    if (statusFile.empty()) {
        CVGUARD_LOG("Failed to build status filename for volume <%s>\n", volumeName.c_str());
    }
    std::shared_ptr<DiskInfo> disk;
    const uint32_t status = RegisterMount(service, handle, disk, [&] {
        const std::optional<std::string> path = VolumePathFromName(volumeName);
        if (!path) throw MountFailure{"Invalid volume name"};
        if (requester == nullptr) throw MountFailure{"No requester came with the mount"};
        cv::mem::LockedBuffer materialMemory(sizeof(ImageKeyMaterial));
        if (!materialMemory.valid()) throw MountFailure{"Allocate failed"};
        auto& material = *reinterpret_cast<ImageKeyMaterial*>(materialMemory.data());
        if (ivLength > sizeof(material.ScramblerIV) || masterKeyLength > sizeof(material.MasterKey)) {
            throw MountFailure{"Invalid parameter: lengths > then ones in header"};
        }
        if (bytesPerSector == 0) throw MountFailure{"Invalid media size"};
        material.HashAlgo = hashAlgo;
        material.DataAlgo = dataAlgo;
        std::memcpy(material.ScramblerIV, scramblerIV, ivLength);
        std::memcpy(material.MasterKey, masterKey, masterKeyLength);
        material.SectorSize = bytesPerSector;
        material.ScrambleFlags = scrambleFlags;
        return OpenPartition(*path, volumeName, *requester, statusFile, material, readOnly);
    });
    if (status != 0) return status;
    CVGUARD_LOG("Volume has been successfully mounted, handle=0x%X\n", static_cast<unsigned>(handle));
    CVGUARD_LOG("Status file name = %s\n", statusFile.c_str());
    CVGUARD_LOG("Already encrypted sectors = %X\n", disk->EncryptionFence.load());
    return 0;
}
