#pragma once
// Test fixture: an image of real algorithms in a folder of its own, whose
// data area holds known plaintext under the image's master key, and the
// means to read that plaintext back under whatever header the image carries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/files/share_file.h"
#include "tests/support/byte_files.h"
#include "tests/support/scoped_state_root.h"
#include "volume/image_crypt.h"
#include "volume/recrypt/image_recryption.h"
#include "volume/recrypt/recrypt_state.h"
#include "tests/support/header_fixture.h"
#include "tests/support/build_paths.h"

namespace cv::volume::testing {

using cv::test::RandomBytes;
using cv::test::ReadWhole;

inline void WriteAt(const std::filesystem::path& path, const Bytes& bytes, off_t offset, bool create = false) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
    ::close(fd);
}

inline std::string Sha256(const Bytes& bytes) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The sectors of `bytes` run through a context (sector numbers from `first`).
inline bool CipherSectors(const ImageHeader& header, Bytes& bytes, bool encrypt, uint32_t first = 0) {
    ImageCryptContext context{};
    if (Image_CreateCryptContext(&header, &context) != 0) return false;
    const auto sectors = uint32_t(bytes.size() / 512);
    const int result = encrypt ? Image_EncryptSectors(&context, bytes.data(), sectors, first)
                               : Image_DecryptSectors(&context, bytes.data(), sectors, first);
    Image_DestroyCryptContext(&context);
    return result == 0;
}

struct Algorithms {
    CryptGuid key;
    CryptGuid hash;
    CryptGuid data;
};

inline const Algorithms kOldAlgorithms{CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES};
// Another cipher and hash whose header block is as long as the old one's.
inline const Algorithms kNewAlgorithms{CVALGOPEN_GUID_CAMELLIA, CVALGOPEN_GUID_SHA1, CVALGOPEN_GUID_CAMELLIA};

inline RecryptAlgorithms ToRecrypt(const Algorithms& a) { return {a.key, a.data, a.hash}; }

// The length of the header block the algorithms give (a size query only); 0 when they give none.
inline uint32_t BlockLength(const Algorithms& algorithms) {
    ImageHeader header{};
    if (Image_CreateHeader(algorithms.key, algorithms.hash, algorithms.data, 512, 512, &header) != IMAGE_OK) return 0;
    uint32_t size = 0;
    const Bytes key = Material("k");
    return Image_SaveHeader(&header, key.data(), uint32_t(key.size()), nullptr, &size) == IMAGE_OK ? size : 0;
}

// The new algorithms with the first data cipher of `ciphers` whose header
// block is not `length` bytes long; none when every one keeps the length.
inline std::optional<Algorithms> OtherLengthAlgorithms(const std::vector<CryptGuid>& ciphers, size_t length) {
    for (const CryptGuid& dataCipher : ciphers) {
        const Algorithms candidate{kNewAlgorithms.key, kNewAlgorithms.hash, dataCipher};
        const uint32_t candidateLength = BlockLength(candidate);
        if (candidateLength != 0 && candidateLength != length) return candidate;
    }
    return std::nullopt;
}

// The plug-in folder of the re-encryption's tests: the open cipher plug-in
// and a test cipher whose headers outgrow 512 bytes.
inline const std::string kRecryptPluginFolder = cv::testing::TestBinDir() + "/recrypt_plugins";

class RecryptFolder {
public:
    explicit RecryptFolder(uint64_t sectors = 600, const Algorithms& old = kOldAlgorithms,
                           const Bytes& key = Material("the image's password"))
        : key_(key), sectors_(sectors) {
        std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
        folder_ = root_.path() / "images";
        std::filesystem::create_directory(folder_);
        header_ = NewHeader(old.key, old.hash, old.data, sectors * 512);
        block_ = SaveBlock(header_, key_);
        plain_ = RandomBytes(sectors * 512, 11);
        Bytes data = plain_;
        EXPECT_TRUE(CipherSectors(header_, data, true));
        Bytes image = block_;
        image.insert(image.end(), data.begin(), data.end());
        WriteAt(this->image(), image, 0, true);
    }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path image() const { return folder_ / "disk.img"; }
    // Opens the image as a mount holds it (read and write, shared), which
    // makes it in use.
    uint32_t OpenAsMounted(files::File& mounted) const {
        return files::File::Open(image(), files::kRead | files::kWrite, files::kShareRead | files::kShareWrite,
                                 files::Disposition::kOpenExisting, mounted);
    }
    std::filesystem::path state() const { return image().string() + kRecryptStateSuffix; }
    std::filesystem::path journal() const { return image().string() + kRecryptJournalSuffix; }
    const Bytes& key() const { return key_; }
    const Bytes& plain() const { return plain_; }
    const Bytes& block() const { return block_; }
    uint64_t sectors() const { return sectors_; }
    size_t headerLength() const { return block_.size(); }

    // The header the image's start opens to under the key, if any.
    std::optional<ImageHeader> Header(const Bytes& key) const {
        Bytes start = ReadWhole(image());
        start.resize(8192);
        ImageHeader header{};
        if (LoadBlock(start, key, header) != IMAGE_OK) return std::nullopt;
        return header;
    }
    // The data area's plaintext under the header the image carries.
    Bytes Plain() const {
        const auto header = Header(key_);
        if (!header) return {};
        const Bytes whole = ReadWhole(image());
        const size_t start = header->HeaderLength;
        const size_t end = std::min<size_t>(whole.size(), start + header->VolumeSize);
        if (end < start) return {};
        Bytes data(whole.begin() + std::ptrdiff_t(start), whole.begin() + std::ptrdiff_t(end));
        return CipherSectors(*header, data, false) ? data : Bytes{};
    }
    // Re-encrypted to the end, under the new algorithms only, the files
    // gone (but for another user's entry at the journal's name, where
    // `plantedJournal`), no temporary state file left.
    void ExpectDone(const Algorithms& expected = kNewAlgorithms, bool plantedJournal = false) const {
        const auto header = Header(key_);
        ASSERT_TRUE(header.has_value());
        EXPECT_TRUE(header->DataAlgo == expected.data && header->KeyAlgo == expected.key &&
                    header->HashAlgo == expected.hash);
        EXPECT_EQ(Sha256(Plain()), Sha256(plain_));
        EXPECT_FALSE(std::filesystem::exists(state()));
        if (!plantedJournal) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(journal())));
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            EXPECT_FALSE(IsRecryptTemporaryName(image().filename().string(), entry.path().filename().string()))
                << entry.path() << " stays";
        }
    }

private:
    cv::test::ScopedStateRoot root_;
    std::filesystem::path folder_;
    Bytes key_;
    uint64_t sectors_;
    ImageHeader header_{};
    Bytes block_;
    Bytes plain_;
};

// A whole run as the progress dialog makes it: open, prepare, run, complete.
inline RecryptError Recrypt(const RecryptFolder& folder, const Algorithms& algorithms = kNewAlgorithms,
                            uint32_t batchSectors = kRecryptBatchSectors, const Bytes* key = nullptr) {
    ImageRecryption job;
    job.set_batch_sectors(batchSectors);
    const Bytes& material = key != nullptr ? *key : folder.key();
    if (RecryptError error = job.Open(folder.image().string(), material); error != RecryptError::kNone) return error;
    if (RecryptError error = job.Prepare(ToRecrypt(algorithms)); error != RecryptError::kNone) return error;
    const std::atomic<bool> stop{false};
    if (RecryptError error = job.Run(stop); error != RecryptError::kNone) return error;
    return job.Complete();
}

// Runs until `sectors` are done, then stops as Pause does.
inline RecryptError RunAndPause(const RecryptFolder& folder, uint64_t sectors, uint32_t batch = 256) {
    ImageRecryption job;
    job.set_batch_sectors(batch);
    if (RecryptError error = job.Open(folder.image().string(), folder.key()); error != RecryptError::kNone) {
        return error;
    }
    if (RecryptError error = job.Prepare(ToRecrypt(kNewAlgorithms)); error != RecryptError::kNone) return error;
    std::atomic<bool> stop{false};
    return job.Run(stop, [&](uint64_t count) {
        if (count >= sectors) stop = true;
    });
}

}  // namespace cv::volume::testing
