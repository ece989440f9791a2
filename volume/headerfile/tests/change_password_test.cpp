// Changing an image's key: its results, the file left alone by every
// failure, the share modes of the two forms, and the data untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/change_password.h"
#include "tests/support/image_folder.h"
#include "tests/support/planted_state.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"

namespace cv::volume::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

const Bytes kOldKey = Material("old password");
const Bytes kNewKey = Material("new password plus a key file's bytes");

int Change(const std::filesystem::path& image, const Bytes& oldKey, bool write, const Bytes& newKey = kNewKey) {
    return ChangePassword(image.c_str(), oldKey.data(), uint32_t(oldKey.size()), write ? newKey.data() : nullptr,
                          write ? uint32_t(newKey.size()) : 0, write);
}

class ChangePasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        header_ = NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES);
        block_ = SaveBlock(header_, kOldKey);
        folder_.MakeImage(block_);
    }

    ImageHeader header_{};
    Bytes block_;
    ImageFolder folder_;
};

TEST_F(ChangePasswordTest, TheNewKeyOpensTheHeaderAndTheOldOneNoLonger) {
    ASSERT_EQ(Change(folder_.image(), kOldKey, false), kChangePasswordOk);
    ASSERT_EQ(Change(folder_.image(), kOldKey, true), kChangePasswordOk);
    EXPECT_EQ(Change(folder_.image(), kOldKey, false), kChangePasswordWrongKey);
    EXPECT_EQ(Change(folder_.image(), kNewKey, false), kChangePasswordOk);
    const Bytes start = folder_.ImageStart(block_.size());
    ImageHeader loaded{};
    ASSERT_EQ(LoadBlock(start, kNewKey, loaded), IMAGE_OK);
    ExpectSameVolume(header_, loaded);
    EXPECT_TRUE(folder_.DataIntact(block_.size()));
    EXPECT_FALSE(folder_.HasJournal());
}

// The key tried on a header block already read, as the driver gives a
// mounted disk's: the right key, a wrong one, and a block that is no header.
TEST_F(ChangePasswordTest, AKeyIsTriedOnABlockAlreadyRead) {
    const Bytes wrong = Material("wrong password");
    const Bytes noHeader(block_.size(), 0x5A);
    EXPECT_EQ(TestKeyOnHeaderBlock(block_, kOldKey.data(), uint32_t(kOldKey.size())), kChangePasswordOk);
    EXPECT_EQ(TestKeyOnHeaderBlock(block_, wrong.data(), uint32_t(wrong.size())), kChangePasswordWrongKey);
    EXPECT_NE(TestKeyOnHeaderBlock(noHeader, kOldKey.data(), uint32_t(kOldKey.size())), kChangePasswordOk);
    EXPECT_NE(TestKeyOnHeaderBlock({}, kOldKey.data(), uint32_t(kOldKey.size())), kChangePasswordOk);
}

// Another user puts journals under the owner's and root's names, and a
// temporary one, beside the owner's image in a folder everyone may write
// (sticky, as /tmp): the owner's key change goes through, and what the other
// user put there stays as it was. The owner runs in a child of their own uid.
TEST_F(ChangePasswordTest, JournalsAnotherUserPlantedDoNotStopTheOwnersKeyChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    constexpr uid_t kOwner = 4242, kOther = 4343;
    ASSERT_EQ(::chown(folder_.image().c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(folder_.folder().c_str(), 01777), 0);
    const Bytes planted = EncodeHeaderJournal(RandomBytes(block_.size(), 5), RandomBytes(block_.size(), 6));
    // "disk.img.cvjournal" is where journals once lay, under one name for all.
    const std::filesystem::path plantedPaths[] = {folder_.journal(kOwner), folder_.journal(0),
                                                  folder_.temporary(kOwner), folder_.folder() / "disk.img.cvjournal"};
    for (const auto& path : plantedPaths) {
        WriteWhole(path, planted);
        ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOwner) != 0 || ::setuid(kOwner) != 0) ::_exit(100);
        ::_exit(Change(folder_.image(), kOldKey, true));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kChangePasswordOk);
    ImageHeader loaded{};
    ASSERT_EQ(LoadBlock(folder_.ImageStart(block_.size()), kNewKey, loaded), IMAGE_OK);
    EXPECT_TRUE(folder_.DataIntact(block_.size()));
    for (const auto& path : plantedPaths) EXPECT_EQ(ReadWhole(path), planted) << path;
    EXPECT_EQ(folder_.Journals().size() + folder_.Journals(true).size(), 3u);
}

TEST_F(ChangePasswordTest, FailuresLeaveTheFileByteIdentical) {
    const Bytes before = ReadWhole(folder_.image());
    const Bytes wrong = Material("wrong password");
    EXPECT_EQ(Change(folder_.image(), wrong, true), kChangePasswordWrongKey);
    EXPECT_EQ(Change(folder_.image(), wrong, false), kChangePasswordWrongKey);
    EXPECT_EQ(ReadWhole(folder_.image()), before);

    // Not an image: no key opens it.
    WriteWhole(folder_.folder() / "notes.txt", RandomBytes(16384, 3));
    EXPECT_EQ(Change(folder_.folder() / "notes.txt", kOldKey, true), kChangePasswordWrongKey);

    const struct {
        const char* name;
        std::filesystem::path path;
        uint32_t error;
    } failures[] = {
        {"missing", folder_.folder() / "missing.img", win32::kFileNotFound},
        {"a folder", folder_.folder(), win32::kAccessDenied},
        {"shorter than 8192 bytes", folder_.folder() / "short.img", win32::kHandleEof},
    };
    Bytes shortImage = block_;
    shortImage.resize(8191);
    WriteWhole(folder_.folder() / "short.img", shortImage);
    for (const auto& row : failures) {
        for (bool write : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (write ? ", writing" : ", testing"));
            SetLastError(0);
            EXPECT_EQ(Change(row.path, kOldKey, write), kChangePasswordFailed);
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
    EXPECT_EQ(ReadWhole(folder_.folder() / "short.img"), shortImage);
}

// The new header waiting in a re-encryption's state file would undo a key
// change at the end: the change is refused while it lies beside the image.
// Only a regular file of root's or the image owner's counts: another user's
// file at the name (a shared folder) or a link keeps no key from changing,
// and nothing at the chunk journal's name does.
TEST_F(ChangePasswordTest, AnImageUnderReEncryptionKeepsItsKey) {
    for (const PlantedState& row : PlantedStates()) {
        SCOPED_TRACE(row.name);
        ImageFolder folder;
        folder.MakeImage(block_);
        if (!Plant(folder, row, 4 + block_.size())) continue;
        const Bytes before = ReadWhole(folder.image());
        SetLastError(0);
        if (row.counts) {
            EXPECT_EQ(Change(folder.image(), kOldKey, true), kChangePasswordFailed);
            EXPECT_EQ(GetLastError(), win32::kBusy);
            EXPECT_EQ(ReadWhole(folder.image()), before);
            EXPECT_EQ(Change(folder.image(), kOldKey, false), kChangePasswordOk) << "the key can still be tried";
        } else {
            EXPECT_EQ(Change(folder.image(), kOldKey, true), kChangePasswordOk);
            EXPECT_EQ(Change(folder.image(), kNewKey, false), kChangePasswordOk);
            EXPECT_TRUE(folder.DataIntact(block_.size()));
        }
        EXPECT_TRUE(IsPlanted(folder, row)) << "left as it was";
    }
}

// The test form shares the image with readers; the writing form takes it
// alone, so it fails while any other open (a mount) holds it.
TEST_F(ChangePasswordTest, ShareModes) {
    files::File reader;
    ASSERT_EQ(
        files::File::Open(folder_.image(), files::kRead, files::kShareRead, files::Disposition::kOpenExisting, reader),
        win32::kSuccess);
    EXPECT_EQ(Change(folder_.image(), kOldKey, false), kChangePasswordOk);
    const Bytes before = ReadWhole(folder_.image());
    SetLastError(0);
    EXPECT_EQ(Change(folder_.image(), kOldKey, true), kChangePasswordFailed);
    EXPECT_EQ(GetLastError(), win32::kSharingViolation);
    EXPECT_EQ(ReadWhole(folder_.image()), before);
    reader.Close();

    files::File writer;
    ASSERT_EQ(files::File::Open(folder_.image(), files::kRead | files::kWrite, files::kShareNone,
                                files::Disposition::kOpenExisting, writer),
              win32::kSuccess);
    EXPECT_EQ(Change(folder_.image(), kOldKey, false), kChangePasswordFailed);
}

}  // namespace
}  // namespace cv::volume::testing
