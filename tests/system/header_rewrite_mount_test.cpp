// A header rewrite cut off at any point, as a crash would, then the image
// mounted through the mount service: exactly one of the two keys opens it
// (the new one only when the whole new block had reached the image), every
// file reads back unchanged, and the journal is gone. Needs root, FUSE and
// loop devices.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "cvcipher/crypt_api.h"
#include "tests/support/image_fixture.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"
#include "volume/headerfile/change_password.h"
#include "client/mount/mounted_header.h"
#include "volume/headerfile/header_backup.h"
#include "volume/headerfile/header_journal.h"
#include "tests/support/image_folder.h"
#include "tests/support/rewrite_cut.h"
#include "volume/image_header.h"

namespace cv::system_test {
namespace {

using cvguard::testing::Bytes;
using cvguard::testing::Pattern;
using cvguard::testing::ReadFile;
using cvguard::testing::WriteFile;
using volume::testing::RewriteCut;

constexpr uint64_t kVolumeSize = 32ull << 20;
constexpr char kLetter = 'K';

// The cipher plug-ins of the installed tree, loaded in this process while it lives.
class CipherHost {
public:
    CipherHost() : ready_(Crypt_InitA((kDistFolder + "/CryptPlugins").c_str()) == CRYPT_OK) {}
    ~CipherHost() {
        if (ready_) Crypt_End();
    }
    CipherHost(const CipherHost&) = delete;
    CipherHost& operator=(const CipherHost&) = delete;
    bool ready() const { return ready_; }

private:
    bool ready_;
};

// The image's header block under the other password: the same volume.
Bytes Rekeyed(const Bytes& block, std::string_view from, std::string_view to) {
    const std::vector<uint8_t> oldKey = PasswordKeyMaterial(from), newKey = PasswordKeyMaterial(to);
    Bytes rekeyed;
    const CipherHost host;
    if (!host.ready()) return rekeyed;
    ImageHeader header{};
    uint32_t size = 0;
    if (Image_LoadHeader(block.data(), uint32_t(block.size()), oldKey.data(), uint32_t(oldKey.size()), &header) ==
            IMAGE_OK &&
        Image_SaveHeader(&header, newKey.data(), uint32_t(newKey.size()), nullptr, &size) == IMAGE_OK) {
        rekeyed.resize(size);
        if (Image_SaveHeader(&header, newKey.data(), uint32_t(newKey.size()), rekeyed.data(), &size) != IMAGE_OK) {
            rekeyed.clear();
        }
    }
    return rekeyed;
}

class HeaderRewriteMount : public StackTest {
protected:
    HeaderRewriteMount() : StackTest({.ext4 = true, .dismount = {kLetter}}) {}

    std::filesystem::path image() const { return root_.path() / "disk.img"; }
    bool HasJournal() const { return !volume::testing::JournalsBeside(image()).empty(); }

    void ExpectFiles() {
        for (const auto& [name, bytes] : files_) EXPECT_EQ(ReadFile(LetterFolder(kLetter) / name), bytes) << name;
    }

    const std::vector<std::pair<std::string, Bytes>> files_ = {
        {"a.bin", Pattern(300000, 3)}, {"b.txt", Pattern(4096, 4)}, {"c.bin", Pattern(1 << 20, 5)}};
};

TEST_F(HeaderRewriteMount, ExactlyOneKeyMountsAfterACutAndTheFilesStay) {
    const std::string passwords[] = {"old password", "new password"};
    ASSERT_EQ(MountNewExt4Image(kLetter, image(), passwords[0], kVolumeSize), win32::kSuccess);
    for (const auto& [name, bytes] : files_) WriteFile(LetterFolder(kLetter) / name, bytes);
    ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);

    const Bytes whole = ReadFile(image());
    Bytes blocks[2];
    blocks[0].assign(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() - kVolumeSize));
    blocks[1] = Rekeyed(blocks[0], passwords[0], passwords[1]);
    ASSERT_EQ(blocks[1].size(), blocks[0].size());

    int current = 0;  // the key that opens the image now
    for (const RewriteCut& cut : volume::testing::RewriteCuts(blocks[0].size())) {
        SCOPED_TRACE(cut.name);
        const int target = 1 - current;
        ASSERT_EQ(volume::testing::RewriteInChild(image(), blocks[target], cut), volume::testing::kCutExit);
        const int opens = cut.newBlockExpected ? target : current;
        EXPECT_EQ(MountImage(kLetter, image(), passwords[1 - opens], false), win32::kCrc);
        ASSERT_EQ(MountImage(kLetter, image(), passwords[opens], false), win32::kSuccess);
        ExpectFiles();
        EXPECT_FALSE(HasJournal());
        ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);
        current = opens;
    }
}

// A backup of the mounted disk, read through the driver, is the same block as
// one copied from the image file; the image cannot be restored while mounted.
TEST_F(HeaderRewriteMount, MountedAndFileBackupsAreIdenticalAndAMountedImageIsNotRestored) {
    const std::string password = "backup password";
    ASSERT_EQ(MountNewExt4Image(kLetter, image(), password, kVolumeSize), win32::kSuccess);
    const std::vector<uint8_t> key = PasswordKeyMaterial(password);
    const Bytes whole = ReadFile(image());
    const Bytes stored(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() - kVolumeSize));

    Bytes mounted, file;
    ASSERT_EQ(volume::CopyMountedImageHeader(kLetter - 'C', mounted), win32::kSuccess);
    EXPECT_EQ(mounted, stored);
    EXPECT_EQ(volume::CopyMountedImageHeader(kLetter - 'C' + 1, file), win32::kInvalidParameter);
    EXPECT_EQ(volume::RestoreImageHeader(image(), mounted).status, volume::RestoreStatus::kTargetInUse);
    ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);
    const Bytes after = ReadFile(image());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + std::ptrdiff_t(stored.size())), stored);

    const CipherHost host;
    ASSERT_TRUE(host.ready());
    ASSERT_EQ(volume::CopyImageFileHeader(image(), key.data(), uint32_t(key.size()), file), win32::kSuccess);
    EXPECT_EQ(file, mounted);
}

// A backup taken before a key change, restored, makes the old key mount the
// image again, with its files.
TEST_F(HeaderRewriteMount, AnOldBackupRestoredBringsBackTheOldKey) {
    const std::string passwords[] = {"old password", "new password"};
    ASSERT_EQ(MountNewExt4Image(kLetter, image(), passwords[0], kVolumeSize), win32::kSuccess);
    for (const auto& [name, bytes] : files_) WriteFile(LetterFolder(kLetter) / name, bytes);
    Bytes backup;
    ASSERT_EQ(volume::CopyMountedImageHeader(kLetter - 'C', backup), win32::kSuccess);
    ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);

    const CipherHost host;
    ASSERT_TRUE(host.ready());
    const std::vector<uint8_t> oldKey = PasswordKeyMaterial(passwords[0]), newKey = PasswordKeyMaterial(passwords[1]);
    ASSERT_EQ(volume::ChangePassword(image().c_str(), oldKey.data(), uint32_t(oldKey.size()), newKey.data(),
                                     uint32_t(newKey.size()), true),
              volume::kChangePasswordOk);
    EXPECT_EQ(MountImage(kLetter, image(), passwords[0], false), win32::kCrc);
    ASSERT_EQ(MountImage(kLetter, image(), passwords[1], false), win32::kSuccess);
    ExpectFiles();
    ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);

    ASSERT_EQ(volume::RestoreImageHeader(image(), backup).status, volume::RestoreStatus::kRestored);
    EXPECT_EQ(MountImage(kLetter, image(), passwords[1], false), win32::kCrc);
    ASSERT_EQ(MountImage(kLetter, image(), passwords[0], false), win32::kSuccess);
    ExpectFiles();
    EXPECT_FALSE(HasJournal());
}

}  // namespace
}  // namespace cv::system_test
