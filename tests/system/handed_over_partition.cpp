/*
 * Builds a partition that looks half-encrypted, as if handed over mid-operation. Its first
 * kHandedOverSectors sectors are encrypted under a seeded key, it is attached to a loop device,
 * and a progress record is written in the partitions' state folder. HandOver must run before
 * MountRecord, Counted or AwaitFinished, since it sets loop_ and progress_. Encrypted and
 * Decrypted share Crypted, which uses key_ alone.
 */
#include "tests/system/handed_over_partition.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/base/record_fields.h"
#include "tests/support/byte_files.h"
#include "tests/system/mount_client.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/state_folder.h"

namespace cv::system_test {
namespace {

using Bytes = HandedOverPartition::Bytes;

// Replaces the whole file. The temporary stream is flushed and closed at the end of the statement.
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

// The master key and IV come from seed and seed + 1, so they differ from each other yet repeat for
// the same seed.
HandedOverPartition::HandedOverPartition(uint32_t seed) {
    const Bytes master = test::RandomBytes(sizeof key_.MasterKey, seed);
    const Bytes iv = test::RandomBytes(sizeof key_.ScramblerIV, seed + 1);
    std::copy(master.begin(), master.end(), key_.MasterKey);
    std::copy(iv.begin(), iv.end(), key_.ScramblerIV);
    key_.HashAlgo = CVALGOPEN_GUID_SHA1;
    key_.DataAlgo = CVALGOPEN_GUID_AES;
    key_.SectorSize = kPartitionSectorSize;
    key_.ScrambleFlags = 1;
}

// Each call builds its own context from key_ and destroys it before returning, so calls share no
// cipher state.
std::optional<Bytes> HandedOverPartition::Crypted(Bytes bytes, uint64_t count, bool decrypt) const {
    ImageCryptContext context{};
    if (Image_CreatePartitionCryptContext(&key_, &context) != 0) return std::nullopt;
    // Only whole sectors are processed, numbered from 0. For example, a 1,000-byte buffer with
    // count 1024 gives one sector, and the last 488 bytes stay as they were.
    const uint32_t sectors = uint32_t(std::min<uint64_t>(count, bytes.size() / kPartitionSectorSize));
    const int result = decrypt ? Image_DecryptSectors(&context, bytes.data(), sectors, 0)
                               : Image_EncryptSectors(&context, bytes.data(), sectors, 0);
    Image_DestroyCryptContext(&context);
    if (result != 0) return std::nullopt;
    return bytes;
}

std::optional<Bytes> HandedOverPartition::Encrypted(Bytes original, uint64_t count) const {
    return Crypted(std::move(original), count, false);
}

std::optional<Bytes> HandedOverPartition::Decrypted(Bytes encrypted, uint64_t count) const {
    return Crypted(std::move(encrypted), count, true);
}

// Order matters: the progress file's name derives from the loop device's path, so Attach must
// succeed first.
std::error_code HandedOverPartition::HandOver(const std::filesystem::path& image, const Bytes& original) {
    const std::optional<Bytes> handedOver = Encrypted(original, kHandedOverSectors);
    if (!handedOver) return std::make_error_code(std::errc::io_error);
    WriteBytes(image, *handedOver);
    if (const std::error_code error = LoopDevice::Attach(image, false, &loop_)) return error;
    volume::PartitionProgressFile record{};
    record.Processed = kHandedOverSectors;
    record.Operation = volume::kPartitionEncrypt;
    if (!volume::PartitionKeyDigest(key_, record.KeyDigest)) return std::make_error_code(std::errc::io_error);
    const std::string volumeName = "\\??\\" + loop_.Path().string();
    progress_ = volume::PartitionStateFolderPath() /
                *volume::PartitionStateFileName(volumeName, volume::kProgressFileExtension);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    WriteBytes(progress_, Bytes(bytes, bytes + sizeof record));
    return {};
}

std::vector<uint8_t> HandedOverPartition::MountRecord(char letter) const {
    return PartitionMountRecord(letter, loop_.Path(), key_);
}

std::optional<uint32_t> HandedOverPartition::Counted() const {
    std::ifstream in(progress_, std::ios::binary);
    const Bytes bytes(std::istreambuf_iterator<char>(in), {});
    // A record shorter than two 32-bit fields, or whose second field is zero, counts as none.
    // Otherwise the first field is returned.
    if (bytes.size() < 2 * sizeof(uint32_t) || FieldValue<uint32_t>(bytes.data(), 4) == 0) return std::nullopt;
    return FieldValue<uint32_t>(bytes.data(), 0);
}

// Polls every 100 ms, up to seconds × 10 times. For example, 5 seconds gives at most 50 polls. The
// final check also catches a removal during the last sleep.
bool HandedOverPartition::AwaitFinished(int seconds) const {
    for (int i = 0; i < seconds * 10 && std::filesystem::exists(progress_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !std::filesystem::exists(progress_);
}

}  // namespace cv::system_test
