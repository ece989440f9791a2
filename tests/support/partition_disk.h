#pragma once
// What the partition engine's tests share: a scratch folder standing in for
// the state folder, with a disk file whose start is a swap signature and
// whose every other byte is random (a plaintext that is never mounted, so
// its SHA-256 must come back exactly), key packets, and requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/base/unique_fd.h"
#include "platform/mountmgr/loop_device.h"
#include "volume/image_crypt.h"
#include "volume/partition/key_packet.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/partition_crypt.h"

namespace cv::volume::testing {

inline constexpr const char* kDiskVolume = "\\\\?\\Volume{5b0c6e2a-9d41-4f3b-8e27-1a6c0d9f4e83}\\";
inline constexpr const char* kDiskProgressName = "{5b0c6e2a-9d41-4f3b-8e27-1a6c0d9f4e83}.bin";
inline constexpr const char* kDiskJournalName = "{5b0c6e2a-9d41-4f3b-8e27-1a6c0d9f4e83}.jnl";

// A decrypted packet; `seed` makes its master key and scrambler IV.
inline PartitionKeyPacket TestPacket(uint8_t seed) {
    PartitionKeyPacket packet{};
    packet.Signature = kPartitionKeySignature;
    packet.HashAlgo = CVALGOPEN_GUID_SHA1;
    packet.KeyCipher = CVALGOPEN_GUID_AES;
    packet.Check = kPartitionKeyCheck;
    packet.DataAlgo = CVALGOPEN_GUID_AES;
    for (size_t i = 0; i < sizeof packet.MasterKey; ++i) packet.MasterKey[i] = uint8_t(seed * 31 + i * 7 + 1);
    for (size_t i = 0; i < sizeof packet.ScramblerIV; ++i) packet.ScramblerIV[i] = uint8_t(seed + 0x30 + i);
    return packet;
}

inline std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Random bytes with a swap signature (version 1 header, "SWAPSPACE2" at the
// end of the first 4 KiB page): what libblkid takes for swap.
inline std::vector<uint8_t> SwapPlaintext(size_t bytes) {
    std::vector<uint8_t> data(bytes);
    EXPECT_EQ(RAND_bytes(data.data(), int(data.size())), 1);
    std::memset(data.data(), 0, 1024);
    const uint32_t version = 1, lastPage = uint32_t(bytes / 4096 - 1), badPages = 0;
    std::memcpy(data.data() + 1024, &version, 4);
    std::memcpy(data.data() + 1028, &lastPage, 4);
    std::memcpy(data.data() + 1032, &badPages, 4);
    std::memcpy(data.data() + 4096 - 10, "SWAPSPACE2", 10);
    return data;
}

class PartitionDisk {
public:
    PartitionDisk(size_t bytes, uint32_t sectorSize) : sectorSize_(sectorSize) {
        std::string pattern = (std::filesystem::temp_directory_path() / "cvpart.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        folder_.Reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        original_ = SwapPlaintext(bytes);
        Write(original_);
    }
    ~PartitionDisk() {
        loop_.Detach();
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PartitionDisk(const PartitionDisk&) = delete;
    PartitionDisk& operator=(const PartitionDisk&) = delete;

    // The disk file behind a loop device of the disk's sector size, named
    // by path (this kernel shows no loop partitions); needs root.
    bool UseLoop() {
        if (::geteuid() != 0 || LoopDevice::Attach(file(), false, &loop_)) return false;
        if (::ioctl(loop_.Fd(), LOOP_SET_BLOCK_SIZE, (unsigned long)sectorSize_) != 0) {
            loop_.Detach();
            return false;
        }
        return true;
    }

    std::filesystem::path file() const { return path_ / "disk"; }
    // What the engine works on: the loop device, or the file.
    std::filesystem::path disk() const { return loop_.Attached() ? loop_.Path() : file(); }
    int folder() const { return folder_.get(); }
    const std::vector<uint8_t>& original() const { return original_; }
    uint32_t sectorSize() const { return sectorSize_; }
    uint64_t sectors() const { return original_.size() / sectorSize_; }

    std::vector<uint8_t> Read() const {
        std::vector<uint8_t> bytes(original_.size());
        UniqueFd fd(::open(disk().c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(::pread(fd.get(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        return bytes;
    }
    void Write(const std::vector<uint8_t>& bytes) const {
        UniqueFd fd(::open(disk().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        ASSERT_EQ(::fdatasync(fd.get()), 0);
    }
    bool Has(const char* extension) const {
        return std::filesystem::exists(path_ / ("{5b0c6e2a-9d41-4f3b-8e27-1a6c0d9f4e83}" + std::string(extension)));
    }

    PartitionCryptRequest Request(uint32_t operation, const PartitionKeyPacket* key,
                                  const PartitionKeyPacket* oldKey = nullptr, uint32_t chunkSectors = 256) const {
        PartitionCryptRequest request;
        request.volumeName = kDiskVolume;
        request.device = disk();
        request.operation = operation;
        request.key = key;
        request.oldKey = oldKey;
        request.stateFolder = folder_.get();
        request.fileSectorSize = sectorSize_;
        request.chunkSectors = chunkSectors;
        return request;
    }

private:
    std::filesystem::path path_;
    UniqueFd folder_;
    LoopDevice loop_;
    std::vector<uint8_t> original_;
    uint32_t sectorSize_;
};

// The disk's plaintext encrypted as a whole under `packet` with `flags`, as
// a finished encryption leaves it.
inline void EncryptDisk(const PartitionDisk& disk, const PartitionKeyPacket& packet, uint32_t flags) {
    ImageKeyMaterial key{};
    PacketKeyMaterial(packet, disk.sectorSize(), flags, key);
    ImageCryptContext context{};
    ASSERT_EQ(Image_CreatePartitionCryptContext(&key, &context), 0);
    std::vector<uint8_t> bytes = disk.original();
    ASSERT_EQ(Image_EncryptSectors(&context, bytes.data(), uint32_t(disk.sectors()), 0), 0);
    Image_DestroyCryptContext(&context);
    disk.Write(bytes);
}

}  // namespace cv::volume::testing
