#pragma once
// The sector cipher of a mounted disk as the transform of an operation in
// place: up encrypts, down decrypts, each batch with a context leased from
// the disk's pool.
#include "cvguard/disk/cipher_pool.h"
#include "volume/partition/chunk_run.h"

class DiskCipherTransform final : public cv::volume::SectorTransform {
public:
    explicit DiskCipherTransform(CipherPool& ciphers) : ciphers_(ciphers) {}
    bool Transform(cv::volume::ChunkDirection direction, uint64_t firstSector, uint32_t count,
                   uint8_t* sectors) override;

private:
    CipherPool& ciphers_;
};
