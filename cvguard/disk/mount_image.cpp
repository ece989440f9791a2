// Mounting an image file: opened as the requesting user, its header decoded
// with the key material, its cipher contexts made from it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cvguard/disk/device_paths.h"
#include "cvguard/disk/disk_context.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/disk/mount_registration.h"
#include "cvguard/disk/requester_identity.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"
#include "platform/memory/locked_memory.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/heldrecord/held_record_file.h"
#include "volume/image_header.h"
#include "volume/recrypt/recrypt_state.h"

namespace {

using cv::files::File;

// Reads the header block, growing it while the header says it needs more.
// The block is read from offset 0 as the image's header reader gives it (a
// cut rewrite of the header settled first); the header lives in locked memory.
void LoadHeader(const File& file, uint64_t fileSize, uint32_t mediaSectorSize, const uint8_t* key, uint32_t keyLength,
                ImageHeader& header, std::vector<uint8_t>& block) {
    uint64_t wanted = std::min<uint64_t>(uint64_t{4} * mediaSectorSize, fileSize);
    for (;;) {
        // The header block is a few KiB at most; a block this large is no header.
        if (wanted > 1u << 20) throw MountFailure{"Image_LoaderHeader failed"};
        try {
            block.assign(wanted, 0);
        } catch (const std::bad_alloc&) {
            throw MountFailure{"Couldn't reallocate header size"};
        }
        size_t done = 0;
        if (cv::volume::ReadImageHeaderBlock(file, block.data(), block.size(), &done) != cv::win32::kSuccess ||
            done != block.size()) {
            throw MountFailure{"CAtlFile::Read failed"};
        }
        const int loaded = Image_LoadHeader(block.data(), static_cast<uint32_t>(block.size()), key, keyLength, &header);
        if (loaded == IMAGE_OK) return;
        // A block cut short by the end of the file cannot grow: the image is truncated.
        if (loaded == IMAGE_INCOMPLETE && wanted < fileSize) {
            wanted = std::min<uint64_t>(wanted * 2, fileSize);
            continue;
        }
        if (loaded == IMAGE_INCOMPLETE) {
            CVGUARD_LOG("The image file of %llu bytes ends inside its header\n",
                        static_cast<unsigned long long>(fileSize));
            throw MountFailure{"Image_LoaderHeader failed", cvdrv::KDISK_HEADER_CUT};
        }
        CVGUARD_LOG("Image_LoaderHeader failed, code=%d\n", loaded);
        throw MountFailure{"Image_LoaderHeader failed"};
    }
}

// The disk writes whole media sectors, up to the one that holds its last byte.
uint64_t DiskEnd(const ImageHeader& header, uint32_t mediaSectorSize) {
    const uint64_t volumeSize = header.VolumeSize;  // a copy: the packed field may be misaligned
    const uint64_t end = uint64_t{header.HeaderLength} + std::min<uint64_t>(volumeSize, UINT64_MAX / 2);
    return (end + mediaSectorSize - 1) / mediaSectorSize * mediaSectorSize;
}

// The record file beside the image: the one there (for writing unless the
// mount is read-only), or a new one where the image needs it.
cv::UniqueFd OpenRecordFile(int imageFd, uint64_t capacity, bool readOnly) {
    const bool create = !readOnly && ImageWatch::WantsRecordFile(imageFd, capacity);
    cv::UniqueFd file;
    const uint32_t opened = cv::volume::OpenHeldRecordFile(imageFd, !readOnly, create, file);
    if (opened == cv::win32::kAccessDenied) {
        CVGUARD_LOG("The file at the name of the image's record file is not its owner's: it is not used\n");
    } else if (opened != cv::win32::kSuccess && (create || opened != cv::win32::kFileNotFound)) {
        CVGUARD_LOG("The image's record file cannot be opened (%u): damage to the image is found coarsely\n", opened);
    }
    return file;
}

// A writable disk only for an image that lost nothing while no disk of it
// was mounted, and whose records can be kept.
void GuardWrites(DiskInfo& disk) {
    if (disk.watch.loss().bytes != 0) throw MountFailure{"Image lost data", cvdrv::KDISK_IMAGE_DAMAGED};
    if (disk.watch.WriteRecordsNow(disk.file.fd())) return;
    if (errno == ENOSPC || errno == EDQUOT)
        throw MountFailure{"No room for the record", cvdrv::KDISK_NO_ROOM_FOR_RECORD};
    CVGUARD_LOG("The image's record of what it held cannot be written (%s)\n", std::strerror(errno));
}

// The header is read through the descriptor the disk keeps.
std::shared_ptr<DiskInfo> OpenImage(const std::string& path, const RequesterIdentity& requester, const uint8_t* key,
                                    uint32_t keyLength, bool readOnly) {
    auto disk = std::make_shared<DiskInfo>();
    OpenAsRequester(requester, path, readOnly, *disk);
    const uint32_t mediaSectorSize = MediaSectorSize(disk->file.fd());
    uint64_t fileSize = 0;
    if (disk->file.Size(fileSize) != cv::win32::kSuccess) throw MountFailure{"CAtlFile::GetSize failed"};

    cv::mem::LockedBuffer headerMemory(sizeof(ImageHeader));
    if (!headerMemory.valid()) throw MountFailure{"Couldn't reallocate header size"};
    auto& header = *reinterpret_cast<ImageHeader*>(headerMemory.data());
    std::vector<uint8_t> block;
    cv::UniqueFd recordFile;
    {
        // Settling a cut header rewrite reads the journal beside the image,
        // and may write the image and remove the journal, as the requester.
        ThreadImpersonation impersonation(requester);
        if (impersonation.failed()) throw MountFailure{"Impersonate failed"};
        // Half re-encrypted, the image still opens with its old header, and
        // writes would mix both keys.
        if (cv::volume::IsRecryptionUnderWay(disk->file.fd())) {
            CVGUARD_LOG("Image '%s' is being re-encrypted: not mounted\n", path.c_str());
            throw MountFailure{"Image is being re-encrypted"};
        }
        LoadHeader(disk->file, fileSize, mediaSectorSize, key, keyLength, header, block);
        // Made as the requester, beside the image, like the journals.
        recordFile = OpenRecordFile(disk->file.fd(), DiskEnd(header, mediaSectorSize), readOnly);
    }

    if (header.SectorSize == 0 || mediaSectorSize < header.SectorSize || mediaSectorSize % header.SectorSize != 0) {
        CVGUARD_LOG("Invalid media sector size: %u\n", mediaSectorSize);
        throw MountFailure{"Invalid media sector size"};
    }
    if (header.HeaderLength > kMaxHeaderBlock || header.HeaderLength > block.size()) {
        throw MountFailure{"Image_LoaderHeader failed"};
    }
    CreateCiphers(*disk, [&header](ImageCryptContext* context) { return Image_CreateCryptContext(&header, context); });
    disk->sectorSize = header.SectorSize;
    disk->mediaSectorSize = mediaSectorSize;
    disk->dataOffset = header.HeaderLength;
    disk->volumeSize = header.VolumeSize;
    disk->hashAlgo = header.HashAlgo;
    disk->keyAlgo = header.KeyAlgo;
    disk->dataAlgo = header.DataAlgo;
    disk->headerLength = header.HeaderLength;
    std::memcpy(disk->header, block.data(), header.HeaderLength);
    disk->watch.Start(disk->file.fd(), std::move(recordFile), DiskEnd(header, mediaSectorSize), !readOnly);
    if (!readOnly) GuardWrites(*disk);
    return disk;
}

}  // namespace

uint32_t MountImageFunc(const uint8_t* key, uint64_t& handle, DiskContext& service, const std::string& fileName,
                        uint32_t processId, uint32_t keyLength, bool readOnly, const RequesterIdentity* requester) {
    const std::optional<std::string> path = ImagePathFromName(fileName);
    CVGUARD_LOG("Mounting image '%s'...\n", path ? path->c_str() : fileName.c_str());
    std::shared_ptr<DiskInfo> disk;
    const uint32_t status = RegisterMount(service, handle, disk, [&] {
        if (!path) throw MountFailure{"Invalid image path"};
        if (keyLength > cvdrv::MAX_KEY_LEN) throw MountFailure{"Invalid key length"};
        // Only the driver's word on who asked counts; the process id is logged.
        if (requester == nullptr) {
            CVGUARD_LOG("No requester came with the mount of process %u\n", processId);
            throw MountFailure{"OpenProcess failed"};
        }
        return OpenImage(*path, *requester, key, keyLength, readOnly);
    });
    if (status != 0) return status;
    CVGUARD_LOG("Image has been successfully mounted, handle=0x%X\n", static_cast<unsigned>(handle));
    return 0;
}
