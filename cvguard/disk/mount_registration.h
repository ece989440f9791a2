#pragma once
// What image and partition mounts share: a failure that names its reason for
// the log, opening the file as the requester, making the cipher contexts, and
// registering the opened disk with the server.
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include <string>

#include "cvguard/disk/disk_context.h"
#include "cvguard/disk/disk_info.h"
#include "cvguard/disk/requester_identity.h"
#include "cvguard/service_logger.h"

struct MountFailure {
    const char* reason;
    uint32_t status = kMountFailed;  // the reply's status
};

// Opens the image file or the partition's block device into the disk once,
// as `requester`, with the access the mount needs, unbuffered where its file
// system allows: everything later reads and writes through this descriptor,
// so what was checked is what is served.
void OpenAsRequester(const RequesterIdentity& requester, const std::string& path, bool readOnly, DiskInfo& disk);

// Held while cipher contexts are made: mounts run side by side, and the
// cipher plug-ins need not allow contexts to be made on two threads at once.
std::mutex& CipherCreationLock();

// The disk's pool of cipher contexts, each made by `make` (0 on success).
template <class Make>
void CreateCiphers(DiskInfo& disk, Make make) {
    std::unique_lock creating(CipherCreationLock());
    if (const int created = disk.ciphers.Create(CipherPool::DefaultSize(), make); created != 0) {
        CVGUARD_LOG("Image_CreateCryptContext failed, %u\n", created);
        throw MountFailure{"Image_CreateCryptContext failed"};
    }
}

// Runs `open` (which returns the disk or throws MountFailure) and adds the disk
// to the server's table; 0 with handle and disk set, or the failure's status
// with its reason logged.
template <class Open>
uint32_t RegisterMount(DiskContext& service, uint64_t& handle, std::shared_ptr<DiskInfo>& disk, Open open) {
    try {
        disk = open();
        handle = service.disks().AddDiskInfo(disk);
        if (handle == 0) throw MountFailure{"AddDiskInfo failed"};
    } catch (const MountFailure& failure) {
        CVGUARD_LOG("Mount failed: %s\n", failure.reason);
        return failure.status;
    } catch (const std::bad_alloc&) {
        CVGUARD_LOG("Mount failed: %s\n", "no memory");
        return kMountFailed;
    }
    return 0;
}
