#include "cvguard/disk/disk_cipher_transform.h"

#include "cvguard/service_logger.h"

bool DiskCipherTransform::Transform(cv::volume::ChunkDirection direction, uint64_t firstSector, uint32_t count,
                                    uint8_t* sectors) {
    // The cipher numbers sectors in 32 bits; partitions with operations in
    // place have fewer sectors than that.
    if (firstSector + count > 0xFFFFFFFFull) return false;
    const CipherPool::Lease lease(ciphers_);
    const auto first = static_cast<uint32_t>(firstSector);
    const int failed = direction == cv::volume::ChunkDirection::kUp
                           ? Image_EncryptSectors(lease.get(), sectors, count, first)
                           : Image_DecryptSectors(lease.get(), sectors, count, first);
    if (failed != 0) CVGUARD_LOG("Encrypt sectors failed\n");
    return failed == 0;
}
