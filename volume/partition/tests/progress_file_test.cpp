// The partition progress file: the record's checks as a damaged-input
// table, the key digests against the cipher host's hash, the file created
// whole and its count rewritten in place, and files that are no plain file
// of the state folder (links, FIFOs, folders) refused without change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "tests/support/damage.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/partition/tests/state_folder_fixture.h"
#include "volume/partition/progress_file.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume::testing {
namespace {

// AddGlobalTestEnvironment takes ownership of the environment, and binding its result to a
// namespace-scope constant makes the registration run during static initialisation, before
// RUN_ALL_TESTS.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

using cv::testing::Bytes;
using cv::testing::Damage;

// The total passed to every read: a count equal to it is accepted and one above it is refused.
constexpr uint64_t kTotal = 10000;
// The state file name in the form PartitionStateFileName gives for a Volume GUID with the progress
// extension.
const std::string kName = "{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}.bin";

// Count 1024 lies within kTotal, and the digest bytes run 1, 2, 3 and so on, so this record reads
// as valid when written unchanged.
PartitionProgressFile GoodRecord() {
    PartitionProgressFile record{};
    record.Processed = 1024;
    record.Operation = kPartitionEncrypt;
    for (size_t i = 0; i < kKeyDigestSize; ++i) record.KeyDigest[i] = uint8_t(i + 1);
    return record;
}

// The record's in-memory image, byte for byte, which is what a valid read must hand back and what
// the file must still hold afterwards.
Bytes BytesOf(const PartitionProgressFile& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(bytes, bytes + sizeof record);
}

// Master key bytes run seed, seed+1 and so on, wrapping as uint8_t, so different seeds give
// different keys; ScrambleFlags stays 0 from the value initialisation.
ImageKeyMaterial Key(uint8_t seed) {
    ImageKeyMaterial key{};
    key.DataAlgo = CVALGOPEN_GUID_AES;
    for (size_t i = 0; i < sizeof key.MasterKey; ++i) key.MasterKey[i] = uint8_t(seed + i);
    key.SectorSize = 512;
    return key;
}

using ProgressFileTest = StateFolderTest;

struct RecordRow {
    const char* name;
    Damage damage;
    ProgressFileState expected;
};

// Each row writes a changed copy of the good record, reads it, and checks both the state and that
// reading left the file's bytes as they were.
TEST_F(ProgressFileTest, DamagedRecordsReadAsUnknownAndStayAsTheyAre) {
    using namespace cv::testing;
    const Bytes good = BytesOf(GoodRecord());
    // The offsets 0 and 4 hold the count and the operation, as "count and operation only" (the
    // first 8 bytes) shows; setting 8 zero bytes at 0 clears both, and a zero operation still
    // reads as valid.
    const RecordRow rows[] = {
        {"as written", [](const Bytes& b) { return b; }, ProgressFileState::kValid},
        {"empty", Truncate(0), ProgressFileState::kUnknown},
        {"count and operation only", Truncate(8), ProgressFileState::kUnknown},
        {"47 bytes", Truncate(47), ProgressFileState::kUnknown},
        {"49 bytes", PadTo(49), ProgressFileState::kUnknown},
        {"operation 1337", SetLittleEndian<uint32_t>(4, 1337), ProgressFileState::kUnknown},
        {"operation 1163 (mount)", SetLittleEndian<uint32_t>(4, 1163), ProgressFileState::kUnknown},
        {"count past the end", SetLittleEndian<uint32_t>(0, kTotal + 1), ProgressFileState::kUnknown},
        {"count at the end", SetLittleEndian<uint32_t>(0, kTotal), ProgressFileState::kValid},
        {"no operation", SetLittleEndian<uint64_t>(0, 0), ProgressFileState::kValid},
        {"decrypt", SetLittleEndian<uint32_t>(4, kPartitionDecrypt), ProgressFileState::kValid},
        {"re-encrypt", SetLittleEndian<uint32_t>(4, kPartitionReencrypt), ProgressFileState::kValid},
    };
    for (const RecordRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The damage functions take the good bytes and return the changed copy; the first row
        // returns them unchanged.
        const Bytes bytes = row.damage(good);
        Put(kName, bytes);
        const ProgressFileRead read = ReadPartitionProgress(folder_.get(), kName, kTotal);
        EXPECT_EQ(read.state, row.expected);
        if (row.expected == ProgressFileState::kValid) {
            // On a valid read the returned record must match the file exactly, not just its
            // checked fields.
            EXPECT_EQ(BytesOf(read.record), bytes);
        }
        EXPECT_EQ(Contents(kName), bytes);
    }
}

// A file that is absent is reported as kMissing, which is separate from kUnknown for a file that
// is present but unusable.
TEST_F(ProgressFileTest, NoFileIsNoOperation) {
    EXPECT_EQ(ReadPartitionProgress(folder_.get(), kName, kTotal).state, ProgressFileState::kMissing);
}

TEST_F(ProgressFileTest, CreatedWholeRewrittenInPlaceAndFinished) {
    const ImageKeyMaterial key = Key(1), oldKey = Key(9);
    // The re-encryption save is given both the new key and the old key, in that order; the later
    // checks depend on that order.
    ASSERT_EQ(SaveKeyDigests(folder_.get(), kName, kPartitionReencrypt, key, &oldKey), win32::kSuccess);
    struct stat info {};
    ASSERT_EQ(::stat((folderPath_ / kName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    // No temporary ".new" entry may be left beside the finished file.
    EXPECT_FALSE(std::filesystem::exists(folderPath_ / (kName + ".new")));

    ProgressFileRead read = ReadPartitionProgress(folder_.get(), kName, kTotal);
    ASSERT_EQ(read.state, ProgressFileState::kValid);
    // A new file starts with a count of 0 and the operation it was saved for.
    EXPECT_EQ(read.record.Processed, 0u);
    EXPECT_EQ(read.record.Operation, uint32_t(kPartitionReencrypt));
    EXPECT_TRUE(CheckKeyDigests(read.record, key, &oldKey));
    // The same two keys given in the opposite order must not match, so each digest is tied to its
    // own slot.
    EXPECT_FALSE(CheckKeyDigests(read.record, oldKey, &key)) << "keys swapped";
    EXPECT_FALSE(CheckKeyDigests(read.record, Key(2), nullptr));

    // Updating the count must leave the saved digests as they were.
    ASSERT_EQ(WritePartitionProgress(folder_.get(), kName, 4096, kPartitionReencrypt), win32::kSuccess);
    read = ReadPartitionProgress(folder_.get(), kName, kTotal);
    EXPECT_EQ(read.record.Processed, 4096u);
    EXPECT_TRUE(CheckKeyDigests(read.record, key, &oldKey)) << "the digests stay";
    EXPECT_EQ(::stat((folderPath_ / kName).c_str(), &info), 0);
    // The inode is taken after one rewrite; the next rewrite must keep it, meaning the file is
    // changed in place and not replaced by a new one.
    const ino_t inode = info.st_ino;
    ASSERT_EQ(WritePartitionProgress(folder_.get(), kName, 5000, kPartitionReencrypt), win32::kSuccess);
    EXPECT_EQ(::stat((folderPath_ / kName).c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inode) << "rewritten in place";

    // Finishing removes the progress file entirely.
    ASSERT_EQ(FinishPartitionProgress(folder_.get(), kName), win32::kSuccess);
    EXPECT_FALSE(std::filesystem::exists(folderPath_ / kName));
}

TEST_F(ProgressFileTest, KeyDigestIsTheBaseHashOfTheCipherKeyLength) {
    const ImageKeyMaterial key = Key(3);
    CryptAlgoInfo info{};
    // The cipher's key length for CBC mode decides how many master key bytes are hashed.
    ASSERT_EQ(Crypt_QueryAlgoMode(key.DataAlgo, CRYPT_MODE_CBC, &info), CRYPT_OK);
    uint8_t digest[kKeyDigestSize], expected[kKeyDigestSize];
    ASSERT_TRUE(PartitionKeyDigest(key, digest));
    // The expected digest is the base hash over only info.keySize leading bytes of the master key.
    ASSERT_TRUE(HashKeyDigest(GetBaseHashAlgo(), key.MasterKey, info.keySize, expected));
    EXPECT_EQ(std::memcmp(digest, expected, sizeof digest), 0);

    // HashKeyDigest itself against OpenSSL.
    uint8_t sha1[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // An independent SHA-1 over 32 key bytes; only the first kKeyDigestSize bytes of it are
    // compared.
    EVP_Digest(key.MasterKey, 32, sha1, &size, EVP_sha1(), nullptr);
    uint8_t viaHost[kKeyDigestSize];
    ASSERT_TRUE(HashKeyDigest(CVALGOPEN_GUID_SHA1, key.MasterKey, 32, viaHost));
    EXPECT_EQ(std::memcmp(viaHost, sha1, kKeyDigestSize), 0);

    ImageKeyMaterial other = key;
    other.MasterKey[info.keySize] ^= 1;  // beyond the cipher's key: not part of the digest
    ASSERT_TRUE(PartitionKeyDigest(other, expected));
    EXPECT_EQ(std::memcmp(digest, expected, sizeof digest), 0);
    // A change to the first key byte must change the digest.
    other.MasterKey[0] ^= 1;
    ASSERT_TRUE(PartitionKeyDigest(other, expected));
    EXPECT_NE(std::memcmp(digest, expected, sizeof digest), 0);
}

// A key without the scrambler has a digest of its own, so the record tells
// a continued run the flags its sectors were written with.
TEST_F(ProgressFileTest, KeyDigestKeepsTheScrambleFlags) {
    ImageKeyMaterial key = Key(3);
    CryptAlgoInfo info{};
    ASSERT_EQ(Crypt_QueryAlgoMode(key.DataAlgo, CRYPT_MODE_CBC, &info), CRYPT_OK);
    uint8_t scrambled[kKeyDigestSize], unscrambled[kKeyDigestSize], expected[kKeyDigestSize];
    // With ScrambleFlags 0 the digest is the plain key hash; with flags 1 it is the hash of the
    // key bytes followed by one byte holding 1.
    ASSERT_TRUE(PartitionKeyDigest(key, scrambled));
    key.ScrambleFlags = 1;
    ASSERT_TRUE(PartitionKeyDigest(key, unscrambled));
    EXPECT_NE(std::memcmp(scrambled, unscrambled, kKeyDigestSize), 0);
    Bytes followed(key.MasterKey, key.MasterKey + info.keySize);
    followed.push_back(1);
    ASSERT_TRUE(HashKeyDigest(GetBaseHashAlgo(), followed.data(), uint32_t(followed.size()), expected));
    EXPECT_EQ(std::memcmp(unscrambled, expected, kKeyDigestSize), 0);

    // For re-encryption the flags sit on the old key, which is the one the sectors are currently
    // under; for the other operations they sit on the only key.
    struct Row {
        const char* name;
        uint32_t operation;
        uint32_t flags;  // of the key the sectors are under
    } rows[] = {
        {"encryption", kPartitionEncrypt, 0},
        {"decryption, scrambled", kPartitionDecrypt, 0},
        {"decryption, not scrambled", kPartitionDecrypt, 1},
        {"re-encryption, scrambled", kPartitionReencrypt, 0},
        {"re-encryption, not scrambled", kPartitionReencrypt, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool reencrypt = row.operation == kPartitionReencrypt;
        ImageKeyMaterial saved = Key(3), savedOld = Key(9);
        (reencrypt ? savedOld : saved).ScrambleFlags = row.flags;
        ASSERT_EQ(SaveKeyDigests(folder_.get(), kName, row.operation, saved, reencrypt ? &savedOld : nullptr),
                  win32::kSuccess);
        const ProgressFileRead read = ReadPartitionProgress(folder_.get(), kName, kTotal);
        ASSERT_EQ(read.state, ProgressFileState::kValid);
        // Taken as a packet gives them: flags 0.
        ImageKeyMaterial given = Key(3), givenOld = Key(9);
        // MatchKeyDigests returns the flags it finds and writes them into the given key
        // structures, which arrive with flags 0.
        const std::optional<uint32_t> flags = MatchKeyDigests(read.record, given, reencrypt ? &givenOld : nullptr);
        ASSERT_TRUE(flags.has_value());
        EXPECT_EQ(*flags, row.flags);
        EXPECT_EQ((reencrypt ? givenOld : given).ScrambleFlags, row.flags);
        // In a re-encryption the new key keeps flags 0 whatever the old key carried.
        EXPECT_EQ(given.ScrambleFlags, reencrypt ? 0u : row.flags) << "a re-encryption's new key scrambles";
        ImageKeyMaterial other = Key(4);
        // Key(4) matches neither slot; in the re-encryption row the correct new key is paired with
        // a wrong old key, so one bad slot is enough for nullopt.
        EXPECT_FALSE(MatchKeyDigests(read.record, reencrypt ? given : other, reencrypt ? &other : nullptr));
        // Removes the file so that each row saves into an empty folder.
        ASSERT_EQ(FinishPartitionProgress(folder_.get(), kName), win32::kSuccess);
    }
}

// Each entry planted at the progress name is something other than a plain file with one link: two
// of them lead to a valid record, yet reading must still give kUnknown, writing must fail, and the
// target must stay unchanged.
TEST_F(ProgressFileTest, PlantedEntriesAreNeitherReadNorWritten) {
    const Bytes good = BytesOf(GoodRecord());
    // The link plants point here, so the target holds a record that would read as valid through a
    // plain open.
    Put("target", good);
    struct Plant {
        const char* name;
        void (*make)(const std::filesystem::path& folder, const std::filesystem::path& at);
    };
    const Plant plants[] = {
        {"symbolic link",
         [](const auto& folder, const auto& at) { std::filesystem::create_symlink(folder / "target", at); }},
        {"hard link",
         [](const auto& folder, const auto& at) { std::filesystem::create_hard_link(folder / "target", at); }},
        {"FIFO", [](const auto&, const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const auto&, const auto& at) { std::filesystem::create_directory(at); }},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        const std::filesystem::path at = folderPath_ / kName;
        plant.make(folderPath_, at);
        EXPECT_EQ(ReadPartitionProgress(folder_.get(), kName, kTotal).state, ProgressFileState::kUnknown);
        EXPECT_NE(WritePartitionProgress(folder_.get(), kName, 1, kPartitionEncrypt), win32::kSuccess);
        EXPECT_EQ(Contents("target"), good);
        // The planted entry is removed before the next row; for the links only the link goes, and
        // the target stays.
        std::filesystem::remove(at);
    }
}

}  // namespace
}  // namespace cv::volume::testing
