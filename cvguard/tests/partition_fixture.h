#pragma once
// Partitions mounted through the service's dispatcher in this process: a
// plain file (or a loop device) stands in for the volume, and a fixed key
// encrypts it under scramble setting 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cvdrv/kdisk/kdisk_records.h"
#include "cvguard/disk/idle_thread.h"
#include "cvguard/tests/disk_server_fixture.h"
#include "platform/devio/device_handle.h"
#include "volume/image_crypt.h"

namespace cvguard::testing {

class PartitionServerTest : public DiskServerTest {
protected:
    void SetUp() override {
        material_.HashAlgo = CVALGOPEN_GUID_SHA1;
        material_.DataAlgo = CVALGOPEN_GUID_AES;
        for (size_t i = 0; i < sizeof(material_.MasterKey); ++i) material_.MasterKey[i] = uint8_t(i * 3 + 1);
        for (size_t i = 0; i < sizeof(material_.ScramblerIV); ++i) material_.ScramblerIV[i] = uint8_t(i * 5 + 2);
        material_.SectorSize = 512;
        material_.ScrambleFlags = 1;
    }

    // The sectors of `plain` below `upTo` encrypted with the fixture's key.
    Bytes Encrypted(Bytes plain, uint64_t upTo) const {
        ImageCryptContext context{};
        EXPECT_EQ(Image_CreatePartitionCryptContext(&material_, &context), 0);
        EXPECT_EQ(Image_EncryptSectors(&context, plain.data(), uint32_t(upTo), 0), 0);
        Image_DestroyCryptContext(&context);
        return plain;
    }

    // Through the dispatcher, which tries both scramble settings; the driver
    // names `requester` (this process's user by default).
    cvdrv::KDISK_MOUNT_REPLY MountPartition(const ImageKeyMaterial& material, const std::filesystem::path& volume,
                                            bool readOnly = false,
                                            const cv::devio::CallRequester* requester = nullptr) {
        using namespace cvdrv;
        auto request = std::make_unique<KDISK_MOUNT_PARTITION_REQUEST>();
        std::memset(request.get(), 0, sizeof(*request));
        request->Type = KDiskMountPartition;
        const std::u16string name = VolumeName(volume);
        std::memcpy(request->VolumeName, name.data(), name.size() * 2);
        std::memcpy(request->HashAlgorithm, &material.HashAlgo, 16);
        std::memcpy(request->DataAlgorithm, &material.DataAlgo, 16);
        request->IvLength = 64;
        std::memcpy(request->Iv, material.ScramblerIV, 64);
        request->MasterKeyLength = 256;
        std::memcpy(request->MasterKey, material.MasterKey, 256);
        request->BytesPerSector = 512;
        request->ReadOnly = readOnly ? 1 : 0;
        KDISK_MOUNT_REPLY reply{};
        uint32_t replyLength = sizeof(reply);
        const cv::devio::CallRequester self{uint32_t(::getpid()), ::getuid(), ::getgid(), {}};
        CallContext context{0, nullptr, 0, requester != nullptr ? requester : &self};
        EXPECT_EQ(server_.ProcessInvertedCall(&context, reinterpret_cast<uint8_t*>(request.get()), sizeof(*request),
                                              reinterpret_cast<uint8_t*>(&reply), replyLength),
                  kReplyReady);
        EXPECT_EQ(replyLength, sizeof(reply));
        // The key material does not stay in the request buffer.
        EXPECT_EQ(request->MasterKey[1], 0);
        return reply;
    }

    // Whether the background encryption of the disk removed its fence and
    // ended, its files cleared away (it gets a generous while; the test fails
    // rather than hang).
    static bool EncryptionEnds(DiskInfo& disk) {
        for (int i = 0; i < 120000 && disk.EncryptionFence != kNoFence; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (disk.EncryptionFence != kNoFence) return false;
        // Past the fence's removal nothing stops it: this waits for its end.
        if (disk.idle) disk.idle->Stop();
        return true;
    }

    // The volume name of a device or file named by path.
    static std::u16string VolumeName(const std::filesystem::path& volume) { return u"\\??\\" + volume.u16string(); }

    ImageKeyMaterial material_{};
};

}  // namespace cvguard::testing
