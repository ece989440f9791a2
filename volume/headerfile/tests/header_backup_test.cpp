// Header backups: the block copied from an image file, backup files of the
// owner alone, the sizes a backup may have, restores through the header
// writer that leave the image byte-identical on every refusal, and header
// objects on a token.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/change_password.h"
#include "volume/headerfile/header_backup.h"
#include "volume/headerfile/header_objects.h"
#include "tests/support/image_folder.h"
#include "volume/settings/settings_store.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"

namespace cv::volume::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

const Bytes kKey = Material("backup password");
const Bytes kNewKey = Material("the key after the change");

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class HeaderBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        block_ = SaveBlock(NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), kKey);
        ASSERT_TRUE(IsHeaderBlockLength(block_.size()));
        folder_.MakeImage(block_);
    }
    std::filesystem::path Backup() const { return folder_.folder() / "disk.bcp"; }

    Bytes block_;
    ImageFolder folder_;
};

TEST_F(HeaderBackupTest, TheBackupIsTheHeaderBlockAsStoredInAFileOfTheOwnerAlone) {
    Bytes copy;
    ASSERT_EQ(CopyImageFileHeader(folder_.image(), kKey.data(), uint32_t(kKey.size()), copy), win32::kSuccess);
    EXPECT_EQ(copy, block_);

    // An older file of looser mode is emptied, rewritten and set to 0600.
    WriteWhole(Backup(), RandomBytes(20000, 5), 0644);
    ASSERT_EQ(WriteBackupFile(Backup(), copy), win32::kSuccess);
    EXPECT_EQ(ReadWhole(Backup()), block_);
    EXPECT_EQ(ModeOf(Backup()), 0600u);
    std::filesystem::remove(Backup());
    ASSERT_EQ(WriteBackupFile(Backup(), copy), win32::kSuccess);
    EXPECT_EQ(ModeOf(Backup()), 0600u);
    std::string lastFolder;
    ASSERT_TRUE(GetLastBackupDir(lastFolder));
    EXPECT_EQ(lastFolder, folder_.folder().string() + "/");

    Bytes read;
    ASSERT_EQ(ReadBackupFile(Backup(), read), win32::kSuccess);
    EXPECT_EQ(read, block_);
}

TEST_F(HeaderBackupTest, AKeyThatDoesNotOpenTheImageCopiesNothing) {
    Bytes copy;
    const Bytes wrong = Material("wrong password");
    EXPECT_EQ(CopyImageFileHeader(folder_.image(), wrong.data(), uint32_t(wrong.size()), copy), win32::kInvalidData);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(CopyImageFileHeader(folder_.folder() / "missing.img", kKey.data(), uint32_t(kKey.size()), copy),
              win32::kFileNotFound);
    // Shorter than its header.
    const Bytes half(block_.begin(), block_.begin() + std::ptrdiff_t(block_.size() / 2));
    WriteWhole(folder_.folder() / "short.img", half);
    EXPECT_NE(CopyImageFileHeader(folder_.folder() / "short.img", kKey.data(), uint32_t(kKey.size()), copy),
              win32::kSuccess);
    EXPECT_TRUE(copy.empty());
}

TEST_F(HeaderBackupTest, DestinationsThatCannotBeWrittenAreReported) {
    EXPECT_EQ(WriteBackupFile(folder_.folder(), block_), win32::kAccessDenied);
    EXPECT_EQ(WriteBackupFile(folder_.folder() / "missing" / "disk.bcp", block_), win32::kFileNotFound);
    EXPECT_EQ(WriteBackupFile(Backup(), Bytes(100)), win32::kInvalidParameter);
    EXPECT_FALSE(std::filesystem::exists(Backup()));

    // A folder its user may not write in (the user's own rights apply).
    constexpr uid_t kUser = 48123;
    const std::filesystem::path locked = folder_.folder() / "locked";
    std::filesystem::create_directory(locked);
    ASSERT_EQ(::chown(locked.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(100);
        ::_exit(WriteBackupFile(locked / "disk.bcp", block_) == win32::kAccessDenied ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(locked / "disk.bcp"));
}

// In a folder every user may write (sticky, as /tmp), another user puts a
// link at the backup's name, to a file of the backing-up user's, or a file
// of their own: the backup is refused and neither file changes.
TEST_F(HeaderBackupTest, ALinkOrAnotherUsersFileAtTheBackupNameIsNotWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    constexpr uid_t kUser = 48123, kOther = 48124;
    const std::filesystem::path shared = folder_.folder() / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::filesystem::path precious = folder_.folder() / "precious";
    const Bytes contents = RandomBytes(700, 8);
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path& name)> plant;
    } rows[] = {
        {"a link to the user's file", [&](const auto& name) { std::filesystem::create_symlink(precious, name); }},
        {"a dangling link", [&](const auto& name) { std::filesystem::create_symlink(shared / "made", name); }},
        {"another user's file", [&](const auto& name) { WriteWhole(name, contents); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WriteWhole(precious, contents);
        ASSERT_EQ(::chown(precious.c_str(), kUser, kUser), 0);
        const std::filesystem::path name = shared / "disk.bcp";
        row.plant(name);
        ASSERT_EQ(::lchown(name.c_str(), kOther, kOther), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(100);
            ::_exit(int(WriteBackupFile(name, block_)));
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(uint32_t(WEXITSTATUS(status)), win32::kAccessDenied);
        EXPECT_EQ(ReadWhole(precious), contents);
        EXPECT_FALSE(std::filesystem::exists(shared / "made"));
        if (!std::filesystem::is_symlink(name)) {
            EXPECT_EQ(ReadWhole(name), contents);
        }
        std::filesystem::remove(name);
    }
}

TEST_F(HeaderBackupTest, OnlyBlocksOfBackupSizeAreRead) {
    const struct {
        size_t size;
        bool accepted;
    } sizes[] = {{0, false},   {100, false},  {511, false}, {512, true},   {513, false},
                 {1024, true}, {4000, false}, {8192, true}, {8704, false}, {1 << 20, false}};
    for (const auto& row : sizes) {
        SCOPED_TRACE(row.size);
        const Bytes bytes = RandomBytes(row.size, 9);
        WriteWhole(Backup(), bytes);
        Bytes read;
        EXPECT_EQ(ReadBackupFile(Backup(), read), row.accepted ? win32::kSuccess : win32::kInvalidData);
        EXPECT_EQ(read, row.accepted ? bytes : Bytes());
    }
}

TEST_F(HeaderBackupTest, AnOldBackupRestoredOpensTheImageWithTheOldKeyAgain) {
    Bytes backup;
    ASSERT_EQ(CopyImageFileHeader(folder_.image(), kKey.data(), uint32_t(kKey.size()), backup), win32::kSuccess);
    ASSERT_EQ(ChangePassword(folder_.image().c_str(), kKey.data(), uint32_t(kKey.size()), kNewKey.data(),
                             uint32_t(kNewKey.size()), true),
              kChangePasswordOk);
    ASSERT_NE(folder_.ImageStart(block_.size()), block_);

    ASSERT_EQ(RestoreImageHeader(folder_.image(), backup), win32::kSuccess);
    EXPECT_EQ(folder_.ImageStart(block_.size()), block_);
    EXPECT_TRUE(folder_.DataIntact(block_.size()));
    EXPECT_FALSE(folder_.HasJournal());
    EXPECT_EQ(ChangePassword(folder_.image().c_str(), kKey.data(), uint32_t(kKey.size()), nullptr, 0, false),
              kChangePasswordOk);
}

TEST_F(HeaderBackupTest, RefusedRestoresLeaveTheImageByteIdentical) {
    const std::filesystem::path shortImage = folder_.folder() / "short.img";
    WriteWhole(shortImage, RandomBytes(1000, 4));
    files::File mounted;  // as the mount service holds an image it serves
    const struct {
        const char* name;
        std::filesystem::path target;
        Bytes backup;
        uint32_t error;
    } refusals[] = {
        {"an empty backup", folder_.image(), Bytes(), win32::kInvalidData},
        {"100 bytes", folder_.image(), RandomBytes(100, 1), win32::kInvalidData},
        {"no multiple of 512", folder_.image(), RandomBytes(1500, 1), win32::kInvalidData},
        {"1 MiB", folder_.image(), RandomBytes(1 << 20, 1), win32::kInvalidData},
        {"a missing target", folder_.folder() / "missing.img", block_, win32::kFileNotFound},
        {"a folder", folder_.folder(), block_, win32::kAccessDenied},
        {"an image shorter than the backup", shortImage, RandomBytes(1024, 2), win32::kHandleEof},
        {"a mounted image", folder_.image(), RandomBytes(1024, 3), win32::kSharingViolation},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        const bool holdsImage = std::string_view(row.name) == "a mounted image";
        if (holdsImage) {
            ASSERT_EQ(files::File::Open(folder_.image(), files::kRead | files::kWrite, files::kShareRead,
                                        files::Disposition::kOpenExisting, mounted),
                      win32::kSuccess);
        }
        const Bytes before = std::filesystem::is_regular_file(row.target) ? ReadWhole(row.target) : Bytes();
        EXPECT_EQ(RestoreImageHeader(row.target, row.backup), row.error);
        if (std::filesystem::is_regular_file(row.target)) {
            EXPECT_EQ(ReadWhole(row.target), before);
        }
        EXPECT_FALSE(folder_.HasJournal());
        mounted.Close();
    }
    EXPECT_FALSE(std::filesystem::exists(folder_.folder() / "missing.img"));
}

// Half re-encrypted, the image's data lie under two master keys: a header
// restored over it would lose the ones already moved. Only a regular file of
// root's or the image owner's counts: another user's file at the name (a
// shared folder) or a link keeps no header from being restored.
TEST_F(HeaderBackupTest, AnImageUnderReEncryptionGetsNoHeaderRestored) {
    const bool root = ::geteuid() == 0;
    const uid_t self = ::geteuid();
    const struct {
        const char* name;
        uid_t imageOwner;
        uid_t stateOwner;
        bool link;
        bool refused;
    } rows[] = {
        {"the owner's state file", self, self, false, true},
        {"root's beside a user's image", 4242, 0, false, true},
        {"another user's", 4242, 4343, false, false},
        {"a link to a file of the owner's", self, self, true, false},
    };
    const Bytes backup = RandomBytes(block_.size(), 5);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!root && (row.imageOwner != self || row.stateOwner != self)) {
            std::cout << "[ SKIPPED row ] " << row.name << ": needs root to give files to other users\n";
            continue;
        }
        ImageFolder folder;
        folder.MakeImage(block_);
        const std::filesystem::path state = folder.image().string() + ".recrypting";
        if (row.link) {
            WriteWhole(folder.folder() / "elsewhere", RandomBytes(4 + block_.size(), 8));
            std::filesystem::create_symlink(folder.folder() / "elsewhere", state);
        } else {
            WriteWhole(state, RandomBytes(4 + block_.size(), 8));
        }
        if (root) {
            ASSERT_EQ(::chown(folder.image().c_str(), row.imageOwner, row.imageOwner), 0);
            ASSERT_EQ(::lchown(state.c_str(), row.stateOwner, row.stateOwner), 0);
        }
        const Bytes before = ReadWhole(folder.image());
        if (row.refused) {
            EXPECT_EQ(RestoreImageHeader(folder.image(), backup), win32::kBusy);
            EXPECT_EQ(ReadWhole(folder.image()), before);
        } else {
            EXPECT_EQ(RestoreImageHeader(folder.image(), backup), win32::kSuccess);
            EXPECT_EQ(folder.ImageStart(backup.size()), backup);
            EXPECT_TRUE(folder.DataIntact(block_.size()));
        }
        EXPECT_FALSE(folder.HasJournal());
    }
}

// A token of objects in memory, whose operations may be made to fail.
class MemoryStore : public HeaderObjectStore {
public:
    bool Exists(const std::string& name) override { return objects.contains(name); }
    bool Write(const std::string& name, std::span<const uint8_t> data) override {
        if (failing) return false;
        objects[name].assign(data.begin(), data.end());
        return true;
    }
    bool Read(const std::string& name, std::vector<uint8_t>& data) override {
        if (failing || !objects.contains(name)) return false;
        data = objects[name];
        return true;
    }
    bool List(std::vector<std::string>& names) override {
        for (const auto& [name, data] : objects) names.push_back(name);
        return !failing;
    }

    std::map<std::string, Bytes> objects;
    bool failing = false;
};

TEST(HeaderObjects, NamesAreTheLetterHAndUpToThirtyCharacters) {
    const std::string thirty(30, 'n');
    EXPECT_EQ(HeaderObjectName("office"), "Hoffice");
    EXPECT_EQ(HeaderObjectName(thirty), "H" + thirty);
    EXPECT_EQ(HeaderObjectName(thirty + "n"), std::nullopt);
    EXPECT_EQ(HeaderObjectName(""), std::nullopt);
    EXPECT_EQ(HeaderObjectName(std::string("a\0b", 3)), std::nullopt);
    EXPECT_EQ(HeaderObjectUserNames({"Ioffice", "Hoffice", "H", "Hhome", "hlower", "Xkey"}),
              (std::vector<std::string>{"office", "home"}));
}

TEST(HeaderObjects, OnlyBackupSizedObjectsAreWrittenAndRead) {
    MemoryStore token;
    const Bytes block = RandomBytes(1024, 6);
    ASSERT_TRUE(WriteHeaderObject(token, "office", block));
    EXPECT_EQ(token.objects.at("Hoffice"), block);
    Bytes read;
    ASSERT_TRUE(ReadHeaderObject(token, "office", read));
    EXPECT_EQ(read, block);

    EXPECT_FALSE(WriteHeaderObject(token, std::string(31, 'n'), block));
    EXPECT_FALSE(WriteHeaderObject(token, "small", Bytes(100)));
    EXPECT_FALSE(token.objects.contains("Hsmall"));
    for (const size_t size : {size_t(0), size_t(100), size_t(1000), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        token.objects["Hodd"] = RandomBytes(size, 2);
        EXPECT_FALSE(ReadHeaderObject(token, "odd", read));
        EXPECT_TRUE(read.empty());
    }
    EXPECT_FALSE(ReadHeaderObject(token, "absent", read));
    token.failing = true;
    EXPECT_FALSE(WriteHeaderObject(token, "office", RandomBytes(512, 1)));
    EXPECT_EQ(token.objects.at("Hoffice"), block);
}

}  // namespace
}  // namespace cv::volume::testing
