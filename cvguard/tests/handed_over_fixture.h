#pragma once
// A partition whose encryption in place the management program handed over
// to the service: 1,024 sectors encrypted, the rest plain, a progress file of
// operation 1160 with the key's digest in the partitions' state folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "cvguard/disk/disk_handlers.h"
#include "cvguard/tests/partition_fixture.h"
#include "volume/partition/chunk_journal.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/state_folder.h"

namespace cvguard::testing {

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint64_t kSectors = 10000;
// What the management program encrypts itself before it hands over.
inline constexpr uint32_t kHandedOver = 1024;

class HandedOverPartition : public PartitionServerTest {
protected:
    void SetUp() override {
        PartitionServerTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "the state folder belongs to root and the group \"disk\"";
        std::string why;
        ASSERT_EQ(cv::volume::MakePartitionStateFolder(why), 0u) << why;
        Prepare(kSectors);
    }

    // A partition of `sectors` handed over by the management program.
    void Prepare(uint64_t sectors) {
        original_ = Original(sectors);
        WriteFile(Path("part.img"), Encrypted(original_, kHandedOver));
        WriteProgress(kHandedOver, Path("part.img"));
    }

    // A swap area of random bytes: its signature in the first page, and a
    // boot sector's marks in sector 0 for the mount's key check.
    static Bytes Original(uint64_t sectors) {
        Bytes bytes(sectors * kSectorSize);
        std::mt19937 random(20261215);
        std::generate(bytes.begin(), bytes.end(), [&random] { return uint8_t(random()); });
        bytes[0] = 0xEB;
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        const std::string signature = "SWAPSPACE2";
        std::copy(signature.begin(), signature.end(), bytes.begin() + 4096 - 10);
        return bytes;
    }

    static std::filesystem::path StateFile(const std::filesystem::path& volume, const char* extension) {
        const std::u16string name = VolumeName(volume);
        return cv::volume::PartitionStateFolderPath() /
               *cv::volume::PartitionStateFileName(std::string(name.begin(), name.end()), extension);
    }

    void WriteProgress(uint32_t processed, const std::filesystem::path& volume) const {
        cv::volume::PartitionProgressFile record{};
        record.Processed = processed;
        record.Operation = cv::volume::kPartitionEncrypt;
        ASSERT_TRUE(cv::volume::PartitionKeyDigest(material_, record.KeyDigest));
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        WriteFile(StateFile(volume, ".bin"), Bytes(bytes, bytes + sizeof record));
    }

    // The count in the progress file; none when it is gone.
    static std::optional<uint32_t> Progress(const std::filesystem::path& volume) {
        const auto path = StateFile(volume, ".bin");
        if (!std::filesystem::exists(path)) return std::nullopt;
        const Bytes bytes = ReadFile(path);
        EXPECT_EQ(bytes.size(), sizeof(cv::volume::PartitionProgressFile));
        cv::volume::PartitionProgressFile record{};
        std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
        return record.Processed;
    }

    cv::volume::ChunkKeyDigest KeyDigest() const {
        uint8_t digest[cv::volume::kKeyDigestSize];
        EXPECT_TRUE(cv::volume::PartitionKeyDigest(material_, digest));
        cv::volume::ChunkKeyDigest out;
        std::copy(std::begin(digest), std::end(digest), out.begin());
        return out;
    }

    // Mounted, finished in the background, and left with every sector
    // encrypted, the state files gone and the plaintext `expected`.
    void ExpectFinished(const std::filesystem::path& volume, uint64_t handle, const Bytes& expected) {
        EXPECT_TRUE(EncryptionEnds(*Disk(handle)));
        // A progress file cleared to no operation whose removal a crash cut
        // off says the same as none.
        const std::optional<uint32_t> counted = Progress(volume);
        EXPECT_TRUE(!counted || *counted == 0) << "count " << *counted;
        EXPECT_FALSE(std::filesystem::exists(StateFile(volume, ".jnl")));
        Bytes plain(expected.size());
        ASSERT_TRUE(Read(handle, 0, plain));
        EXPECT_TRUE(plain == expected) << "the disk reads back what it held";
        EXPECT_EQ(UnmountFunc(server_, handle), 0u);
        EXPECT_TRUE(ReadFile(volume) == Encrypted(expected, expected.size() / kSectorSize))
            << "every sector is encrypted";
    }

    Bytes original_;
};

}  // namespace cvguard::testing
