#pragma once
// What image and partition mounts share: a failure that names its reason for
// the log, and registering the opened disk with the server.
#include <cstdint>
#include <memory>
#include <new>

#include "cvguard/disk/disk_api_server.h"
#include "cvguard/disk/disk_info.h"
#include "cvguard/service_logger.h"

struct MountFailure {
    const char* reason;
};

// Makes the disk's cipher contexts with `create` (an Image_Create*CryptContext
// call); a failure is logged and thrown.
template <class Create>
void CreateCiphers(DiskInfo& disk, Create create) {
    if (const int created = disk.ciphers.Create(CipherPool::DefaultSize(), create); created != 0) {
        CVGUARD_LOG("Image_CreateCryptContext failed, %u\n", created);
        throw MountFailure{"Image_CreateCryptContext failed"};
    }
}

// Runs `open` (which returns the disk or throws MountFailure) and adds the disk
// to the server's table; 0 with handle and disk set, or kMountFailed with the
// reason logged.
template <class Open>
uint32_t RegisterMount(CInvertedCallDiskAPIServer& server, uint64_t& handle, std::shared_ptr<DiskInfo>& disk,
                       Open open) {
    try {
        disk = open();
        handle = server.disks().AddDiskInfo(disk);
        if (handle == 0) throw MountFailure{"AddDiskInfo failed"};
    } catch (const MountFailure& failure) {
        CVGUARD_LOG("Mount failed: %s\n", failure.reason);
        return kMountFailed;
    } catch (const std::bad_alloc&) {
        CVGUARD_LOG("Mount failed: %s\n", "no memory");
        return kMountFailed;
    }
    return 0;
}
