// Header backups: the block copied from an image file, backup files of the
// owner alone, the sizes a backup may have, restores through the header
// writer that leave the image byte-identical on every refusal, and header
// objects on a token.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "platform/base/thread_identity.h"
#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/change_password.h"
#include "volume/headerfile/header_backup.h"
#include "volume/headerfile/header_objects.h"
#include "tests/support/image_folder.h"
#include "tests/support/planted_state.h"
#include "volume/settings/settings_store.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "tests/support/header_fixture.h"

namespace cv::volume::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

const Bytes kKey = Material("backup password");
const Bytes kNewKey = Material("the key after the change");

// Every write and sync of files and folders, in order, by the name of the file.
std::vector<std::string> recordedCalls;

// Resolves the descriptor through its /proc/self/fd link and keeps only the last path component,
// so recorded calls compare by bare name. readlink adds no terminating zero, so the returned
// length bounds the string, and a failed readlink (-1) is clamped to 0, giving an empty name.
std::string FileNameOf(int fd) {
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return std::filesystem::path(std::string(path, size_t(std::max<ssize_t>(length, 0)))).filename().string();
}
// Takes the place of pwrite in a FileCalls table. It logs before forwarding, so the log shows
// calls in the order they were issued, including ones that go on to fail.
ssize_t RecordedWrite(int fd, const void* data, size_t size, off_t offset) {
    recordedCalls.push_back("write " + FileNameOf(fd));
    return ::pwrite(fd, data, size, offset);
}
// Takes the place of fsync. A sync of a folder's descriptor is logged under the folder's own name,
// which the ordering test looks for as "sync images".
int RecordedSync(int fd) {
    recordedCalls.push_back("sync " + FileNameOf(fd));
    return ::fsync(fd);
}

// Keeps the permission bits together with setuid, setgid and sticky (07777). A failed stat gives
// 0, so a missing file never equals 0600. stat follows links.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Each test gets a fresh ImageFolder whose image starts with an AES/SHA256 header block saved
// under kKey.
class HeaderBackupTest : public ::testing::Test {
protected:
    // ASSERT in SetUp stops the test before any image is made if the saved block does not have a
    // length the header code calls a header block.
    void SetUp() override {
        block_ = SaveBlock(NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), kKey);
        ASSERT_TRUE(IsHeaderBlockLength(block_.size()));
        folder_.MakeImage(block_);
    }
    // The backup name sits beside the image, in the folder the tests later expect GetLastBackupDir
    // to report.
    std::filesystem::path Backup() const { return folder_.folder() / "disk.bcp"; }

    // These are the exact bytes at the image's start, the reference for every copy, backup and
    // restored image below.
    Bytes block_;
    ImageFolder folder_;
};

TEST_F(HeaderBackupTest, TheBackupIsTheHeaderBlockAsStoredInAFileOfTheOwnerAlone) {
    Bytes copy;
    // The copy needs the key that opens the image, and it comes back byte for byte as saved, not
    // re-encoded.
    ASSERT_EQ(CopyImageFileHeader(folder_.image(), kKey.data(), uint32_t(kKey.size()), copy), win32::kSuccess);
    EXPECT_EQ(copy, block_);

    // An older file of looser mode is emptied, rewritten and set to 0600.
    WriteWhole(Backup(), RandomBytes(20000, 5), 0644);
    // The old file holds 20000 bytes, far more than the block, so the equality below shows its
    // tail was cut off, not merely overwritten.
    ASSERT_EQ(WriteBackupFile(Backup(), copy), win32::kSuccess);
    EXPECT_EQ(ReadWhole(Backup()), block_);
    EXPECT_EQ(ModeOf(Backup()), 0600u);
    std::filesystem::remove(Backup());
    // A newly created file must also end at 0600, not only a rewritten one.
    ASSERT_EQ(WriteBackupFile(Backup(), copy), win32::kSuccess);
    EXPECT_EQ(ModeOf(Backup()), 0600u);
    std::string lastFolder;
    // The folder of the backup just written is remembered and reported with a trailing slash.
    ASSERT_TRUE(GetLastBackupDir(lastFolder));
    EXPECT_EQ(lastFolder, folder_.folder().string() + "/");

    Bytes read;
    ASSERT_EQ(ReadBackupFile(Backup(), read), win32::kSuccess);
    EXPECT_EQ(read, block_);
}

TEST_F(HeaderBackupTest, AKeyThatDoesNotOpenTheImageCopiesNothing) {
    Bytes copy;
    const Bytes wrong = Material("wrong password");
    // A wrong key gives kInvalidData and leaves the output empty.
    EXPECT_EQ(CopyImageFileHeader(folder_.image(), wrong.data(), uint32_t(wrong.size()), copy), win32::kInvalidData);
    EXPECT_TRUE(copy.empty());
    // A missing image gives kFileNotFound.
    EXPECT_EQ(CopyImageFileHeader(folder_.folder() / "missing.img", kKey.data(), uint32_t(kKey.size()), copy),
              win32::kFileNotFound);
    // Shorter than its header.
    const Bytes half(block_.begin(), block_.begin() + std::ptrdiff_t(block_.size() / 2));
    // Only failure is checked for the half-length image, not which error code.
    WriteWhole(folder_.folder() / "short.img", half);
    EXPECT_NE(CopyImageFileHeader(folder_.folder() / "short.img", kKey.data(), uint32_t(kKey.size()), copy),
              win32::kSuccess);
    // None of the failing calls above put bytes into copy.
    EXPECT_TRUE(copy.empty());
}

TEST_F(HeaderBackupTest, DestinationsThatCannotBeWrittenAreReported) {
    // A folder as destination is access denied, and a missing parent folder is file not found.
    EXPECT_EQ(WriteBackupFile(folder_.folder(), block_), win32::kAccessDenied);
    EXPECT_EQ(WriteBackupFile(folder_.folder() / "missing" / "disk.bcp", block_), win32::kFileNotFound);
    // A 100-byte block is refused as an invalid parameter before any file is created, as the next
    // line checks.
    EXPECT_EQ(WriteBackupFile(Backup(), Bytes(100)), win32::kInvalidParameter);
    EXPECT_FALSE(std::filesystem::exists(Backup()));

    // A folder its user may not write in (the user's own rights apply).
    constexpr uid_t kUser = 48123;
    const std::filesystem::path locked = folder_.folder() / "locked";
    std::filesystem::create_directory(locked);
    ASSERT_EQ(::chown(locked.c_str(), kUser, kUser), 0);
    // After the chown the folder belongs to kUser, but 0555 denies its owner write, so the refusal
    // comes from the user's own rights.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    // Forking keeps the identity change inside the child. setgroups and setgid come before setuid,
    // because after setuid the process could no longer drop them. Exit 100 marks a failed switch,
    // apart from 1 (wrong result) and 0.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(100);
        ::_exit(WriteBackupFile(locked / "disk.bcp", block_) == win32::kAccessDenied ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The raw status is printed so a 100 from a failed identity switch can be told apart from a
    // wrong result.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(locked / "disk.bcp"));
}

// In a folder every user may write (sticky, as /tmp), another user puts a
// link at the backup's name, to a file of the backing-up user's, or a file
// of their own: the backup is refused and neither file changes.
TEST_F(HeaderBackupTest, ALinkOrAnotherUsersFileAtTheBackupNameIsNotWritten) {
    // Acting as two other users needs chown, lchown and setuid, so the test is skipped without
    // root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    constexpr uid_t kUser = 48123, kOther = 48124;
    const std::filesystem::path shared = folder_.folder() / "shared";
    std::filesystem::create_directory(shared);
    // 01777 lets every user create names while the sticky bit stops removal of others' entries, as
    // in /tmp.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The precious file belongs to the backing-up user, so the user's own rights would let a write
    // that followed the link reach it.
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
    // The precious file is rewritten and given to kUser on every row, so damage done in one row
    // cannot hide in the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WriteWhole(precious, contents);
        ASSERT_EQ(::chown(precious.c_str(), kUser, kUser), 0);
        const std::filesystem::path name = shared / "disk.bcp";
        row.plant(name);
        // lchown gives the link itself, not its target, to kOther, so in every row the name
        // belongs to the other user.
        ASSERT_EQ(::lchown(name.c_str(), kOther, kOther), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The child exits with the error code. The comparison below works only while that code
            // fits in the eight bits an exit status carries.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(100);
            ::_exit(int(WriteBackupFile(name, block_)));
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(uint32_t(WEXITSTATUS(status)), win32::kAccessDenied);
        EXPECT_EQ(ReadWhole(precious), contents);
        // The dangling link's target was never created, so the write did not follow the link.
        EXPECT_FALSE(std::filesystem::exists(shared / "made"));
        // The file row is checked for unchanged contents; links are skipped because ReadWhole
        // would read through them to precious.
        if (!std::filesystem::is_symlink(name)) {
            EXPECT_EQ(ReadWhole(name), contents);
        }
        // Removing the planted name frees it for the next row.
        std::filesystem::remove(name);
    }
}

TEST_F(HeaderBackupTest, OnlyBlocksOfBackupSizeAreRead) {
    // 512, 1024 and 8192 are accepted. Each neighbour one byte off (511, 513) is refused, and so
    // is 8704 = 8192 + 512, so acceptance is not every multiple of 512 up to a limit.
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
        // Contents are random and never checked as a header, so only the size decides. A refused
        // read leaves the output empty.
        EXPECT_EQ(read, row.accepted ? bytes : Bytes());
    }
}

TEST_F(HeaderBackupTest, ABackupFileIsNeverReadThroughALink) {
    WriteWhole(Backup(), block_);
    const std::filesystem::path link = folder_.folder() / "link.bcp";
    std::filesystem::create_symlink(Backup(), link);
    Bytes read;
    // The link points at a valid backup and is still refused with kStoppedOnSymlink, with nothing
    // read.
    EXPECT_EQ(ReadBackupFile(link, read), win32::kStoppedOnSymlink);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(ReadBackupFile(folder_.folder() / "missing.bcp", read), win32::kFileNotFound);
}

TEST_F(HeaderBackupTest, AnOldBackupRestoredOpensTheImageWithTheOldKeyAgain) {
    Bytes backup;
    // This copy is taken under the old key before the password changes.
    ASSERT_EQ(CopyImageFileHeader(folder_.image(), kKey.data(), uint32_t(kKey.size()), backup), win32::kSuccess);
    // The final true makes ChangePassword rewrite the header under kNewKey, so the image start
    // must now differ from block_.
    ASSERT_EQ(ChangePassword(folder_.image().c_str(), kKey.data(), uint32_t(kKey.size()), kNewKey.data(),
                             uint32_t(kNewKey.size()), true),
              kChangePasswordOk);
    const Bytes changed = folder_.ImageStart(block_.size());
    ASSERT_NE(changed, block_);

    // No options are given: the copy came from this same image, so no other-image override is
    // needed.
    const HeaderRestoreResult result = RestoreImageHeader(folder_.image(), backup);
    ASSERT_EQ(result.status, RestoreStatus::kRestored);
    EXPECT_EQ(result.error, win32::kSuccess);
    EXPECT_EQ(folder_.ImageStart(block_.size()), block_);
    // The restore touches only the header; the data after block_.size() bytes, and the journal
    // state, are left as before the change.
    EXPECT_TRUE(folder_.DataIntact(block_.size()));
    EXPECT_FALSE(folder_.HasJournal());
    // A null new key with false only tests whether kKey opens the image again, changing nothing.
    EXPECT_EQ(ChangePassword(folder_.image().c_str(), kKey.data(), uint32_t(kKey.size()), nullptr, 0, false),
              kChangePasswordOk);
    // The header under the new key is kept, for the owner alone.
    EXPECT_EQ(result.saved, folder_.folder() / "disk.img.old-header.bcp");
    // The saved file holds the header that was overwritten, the one under kNewKey.
    EXPECT_EQ(ReadWhole(result.saved), changed);
    EXPECT_EQ(ModeOf(result.saved), 0600u);
}

// Image A's copy restored onto image B: refused, as its header IV is not
// B's; written when the user says B's own header is damaged, B's header is
// saved first, and restoring that file brings B back byte for byte.
TEST_F(HeaderBackupTest, AWrongCopyIsRefusedAndItsRestoreUndoneByTheSavedHeader) {
    const Bytes otherKey = Material("image A's password");
    // Image A's block is built like B's but under another key, and the next line asserts equal
    // sizes so a length mismatch cannot be the reason for refusal.
    const Bytes copyOfA = SaveBlock(NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), otherKey);
    ASSERT_EQ(copyOfA.size(), block_.size());
    const Bytes before = ReadWhole(folder_.image());
    // Opening is probed through ChangePassword with no new key, which changes nothing on the
    // image.
    const auto opensWith = [&](const Bytes& key) {
        return ChangePassword(folder_.image().c_str(), key.data(), uint32_t(key.size()), nullptr, 0, false) ==
               kChangePasswordOk;
    };

    // Without the override the copy is refused as another image's, with nothing saved and not one
    // byte of B changed.
    const HeaderRestoreResult refused = RestoreImageHeader(folder_.image(), copyOfA);
    EXPECT_EQ(refused.status, RestoreStatus::kOtherImage);
    EXPECT_TRUE(refused.saved.empty());
    EXPECT_EQ(ReadWhole(folder_.image()), before);
    EXPECT_FALSE(std::filesystem::exists(folder_.folder() / "disk.img.old-header.bcp"));

    // PlannedHeaderSave predicts the name the following restore will save B's header under.
    const std::filesystem::path planned = PlannedHeaderSave(folder_.image());
    // otherImage = true is the user's word that B's own header is damaged; with it the write goes
    // ahead after B's header is saved.
    const HeaderRestoreResult wrong = RestoreImageHeader(folder_.image(), copyOfA, {.otherImage = true});
    ASSERT_EQ(wrong.status, RestoreStatus::kRestored);
    EXPECT_EQ(wrong.saved, planned);
    EXPECT_EQ(ReadWhole(wrong.saved), block_);
    // After the write B opens only with A's key, since A's header now wraps B's data.
    EXPECT_FALSE(opensWith(kKey));
    EXPECT_TRUE(opensWith(otherKey));

    // The saved header is B's own, though the image holds A's now: no question.
    Bytes saved;
    ASSERT_EQ(ReadBackupFile(wrong.saved, saved), win32::kSuccess);
    const HeaderRestoreResult undo = RestoreImageHeader(folder_.image(), saved);
    ASSERT_EQ(undo.status, RestoreStatus::kRestored);
    EXPECT_EQ(ReadWhole(folder_.image()), before);
    EXPECT_TRUE(opensWith(kKey));
    // The first save name is taken by the earlier save, so this one gets the -2 suffix.
    EXPECT_EQ(undo.saved, folder_.folder() / "disk.img.old-header-2.bcp");
    // This save holds A's copy, the header overwritten by the undo, while the earlier save keeps
    // B's block.
    EXPECT_EQ(ReadWhole(undo.saved), copyOfA);
    EXPECT_EQ(ReadWhole(wrong.saved), block_);
}

// The saved header takes the first free name: never an existing file nor a
// link (dangling or not), and it is on stable storage, with its name,
// before the image's first byte is written.
TEST_F(HeaderBackupTest, TheSavedHeaderTakesAFreeNameAndIsDurableBeforeTheImageIsWritten) {
    const std::filesystem::path first = folder_.folder() / "disk.img.old-header.bcp";
    const std::filesystem::path second = folder_.folder() / "disk.img.old-header-2.bcp";
    const Bytes kept = RandomBytes(700, 4);
    // The first candidate name is taken by a regular file and the second by a dangling link, so
    // the plan skips both and lands on the third.
    WriteWhole(first, kept, 0644);
    std::filesystem::create_symlink(folder_.folder() / "made", second);
    EXPECT_EQ(PlannedHeaderSave(folder_.image()), folder_.folder() / "disk.img.old-header-3.bcp");

    // The system calls stay in place except pwrite and fsync, which are recorded into
    // recordedCalls; that global log is cleared first.
    files::FileCalls recording = files::SystemFileCalls();
    recording.pwrite = RecordedWrite;
    recording.fsync = RecordedSync;
    recordedCalls.clear();
    // With umask 0 a 0600 result shows the code sets the mode itself, not that the process mask
    // removed bits. The old mask is put back afterwards.
    const mode_t umask = ::umask(0);
    HeaderRestoreResult result;
    {
        // The recording calls apply only inside this block, so the checks below use the real
        // system calls.
        const files::ScopedFileCalls scoped(recording);
        result = RestoreImageHeader(folder_.image(), block_);
    }
    ::umask(umask);
    ASSERT_EQ(result.status, RestoreStatus::kRestored);
    EXPECT_EQ(result.saved, folder_.folder() / "disk.img.old-header-3.bcp");
    EXPECT_EQ(ModeOf(result.saved), 0600u);
    EXPECT_EQ(ReadWhole(result.saved), block_);
    EXPECT_EQ(ReadWhole(first), kept);
    EXPECT_TRUE(std::filesystem::is_symlink(second));
    // The dangling link at the second name is kept, and its target never comes into being.
    EXPECT_FALSE(std::filesystem::exists(folder_.folder() / "made"));
    const std::vector<std::string>& calls = recordedCalls;
    const auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    // If the image write never showed up, at() would return calls.size() and the ordering checks
    // below would pass on nothing.
    ASSERT_LT(at("write disk.img"), std::ptrdiff_t(calls.size())) << ::testing::PrintToString(calls);
    // The required order is: save file written, save file synced, folder synced so the new name is
    // durable, and only then the image's first write.
    EXPECT_LT(at("write disk.img.old-header-3.bcp"), at("sync disk.img.old-header-3.bcp"));
    EXPECT_LT(at("sync disk.img.old-header-3.bcp"), at("sync images")) << ::testing::PrintToString(calls);
    EXPECT_LT(at("sync images"), at("write disk.img")) << ::testing::PrintToString(calls);
}

TEST_F(HeaderBackupTest, AHeaderThatCannotBeSavedIsNotReplaced) {
    const Bytes before = ReadWhole(folder_.image());
    files::FileCalls failing = files::SystemFileCalls();
    // Every fsync fails with ENOSPC, so the save of the old header can never be made durable.
    failing.fsync = [](int) {
        errno = ENOSPC;
        return -1;
    };
    HeaderRestoreResult result;
    {
        const files::ScopedFileCalls scoped(failing);
        result = RestoreImageHeader(folder_.image(), block_);
    }
    // A save that cannot be made durable stops the restore with kNotSaved, mapped to kDiskFull,
    // before the image is touched.
    EXPECT_EQ(result.status, RestoreStatus::kNotSaved);
    EXPECT_EQ(result.error, win32::kDiskFull);
    EXPECT_EQ(ReadWhole(folder_.image()), before);
    // The folder holds only the image, so no partly written save file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.folder()), {}), 1) << "the image alone";
}

// Bad copies and targets: each refused with its reason before anything is
// written, and nothing beside the image either.
TEST_F(HeaderBackupTest, RefusedRestoresLeaveTheImageByteIdentical) {
    const std::filesystem::path shortImage = folder_.folder() / "short.img";
    // 512 random bytes is shorter than the 1024-byte copy used on this target.
    WriteWhole(shortImage, RandomBytes(512, 4));
    const std::filesystem::path oddImage = folder_.folder() / "odd.img";
    // The appended text leaves the length short of whole sectors.
    WriteWhole(oddImage, block_);
    { std::ofstream(oddImage, std::ios::app) << "not whole sectors"; }
    const std::filesystem::path link = folder_.folder() / "link.img";
    std::filesystem::create_symlink(folder_.image(), link);
    const std::filesystem::path readOnly = folder_.folder() / "read-only.img";
    // 0444 makes the copy read-only. When running as root it goes to kUser, and the restore runs
    // as kUser, because root's rights would ignore the mode.
    WriteWhole(readOnly, ReadWhole(folder_.image()), 0444);
    constexpr uid_t kUser = 48123;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(readOnly.c_str(), kUser, kUser), 0);
    }
    // A fresh header under the same key still counts as another image's, so the key alone does not
    // make a copy fit.
    const Bytes otherImage = SaveBlock(NewHeader(CVALGOPEN_GUID_AES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES), kKey);
    files::File mounted;  // as the mount service holds an image it serves
    const struct {
        const char* name;
        std::filesystem::path target;
        Bytes backup;
        RestoreStatus status;
        uint32_t error;
    } refusals[] = {
        {"an empty backup", folder_.image(), Bytes(), RestoreStatus::kCopyNotAHeader, win32::kInvalidData},
        {"100 bytes", folder_.image(), RandomBytes(100, 1), RestoreStatus::kCopyNotAHeader, win32::kInvalidData},
        {"a truncated copy", folder_.image(), Bytes(block_.begin(), block_.end() - 12), RestoreStatus::kCopyNotAHeader,
         win32::kInvalidData},
        {"1 MiB", folder_.image(), RandomBytes(1 << 20, 1), RestoreStatus::kCopyNotAHeader, win32::kInvalidData},
        {"a copy of another image", folder_.image(), otherImage, RestoreStatus::kOtherImage, win32::kInvalidData},
        {"a copy of another length", folder_.image(), RandomBytes(1024, 2), RestoreStatus::kOtherImage,
         win32::kInvalidData},
        {"a missing target", folder_.folder() / "missing.img", block_, RestoreStatus::kTargetMissing,
         win32::kFileNotFound},
        {"a target in a missing folder", folder_.folder() / "missing" / "disk.img", block_,
         RestoreStatus::kTargetMissing, win32::kFileNotFound},
        {"a folder", folder_.folder(), block_, RestoreStatus::kTargetNotImage, win32::kAccessDenied},
        {"a link to the image", link, block_, RestoreStatus::kTargetLink, win32::kStoppedOnSymlink},
        {"an image of no whole sectors", oddImage, block_, RestoreStatus::kTargetNotImage, win32::kInvalidData},
        {"an image shorter than the backup", shortImage, RandomBytes(1024, 2), RestoreStatus::kTargetTooShort,
         win32::kHandleEof},
        {"a mounted image", folder_.image(), block_, RestoreStatus::kTargetInUse, win32::kSharingViolation},
        {"a read-only image", readOnly, block_, RestoreStatus::kTargetReadOnly, win32::kAccessDenied},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        const std::string_view name = row.name;
        // For the mounted row the image is opened for writing while others are allowed only to
        // read, so the restore's own open for writing meets a sharing violation.
        if (name == "a mounted image") {
            ASSERT_EQ(files::File::Open(folder_.image(), files::kRead | files::kWrite, files::kShareRead,
                                        files::Disposition::kOpenExisting, mounted),
                      win32::kSuccess);
        }
        // The folder's entries are listed before each restore to show afterwards that nothing was
        // saved and no journal was left.
        std::vector<std::filesystem::path> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.folder())) entries.push_back(entry);
        // Only regular files are read back, so folder, link and missing targets are compared by
        // entries alone.
        const Bytes before = std::filesystem::is_regular_file(row.target) ? ReadWhole(row.target) : Bytes();
        HeaderRestoreResult result;
        {
            // Root may write any file: the read-only image is written as its owner.
            std::optional<ThreadIdentity> owner;
            // ThreadIdentity switches to kUser for this scope only, and the assertion stops the
            // row if the switch failed.
            if (name == "a read-only image" && root) owner.emplace(kUser, kUser, std::vector<gid_t>{});
            ASSERT_FALSE(owner && owner->failed());
            result = RestoreImageHeader(row.target, row.backup);
        }
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.error, row.error);
        EXPECT_TRUE(result.saved.empty());
        if (std::filesystem::is_regular_file(row.target)) {
            EXPECT_EQ(ReadWhole(row.target), before);
        }
        std::vector<std::filesystem::path> after;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.folder())) after.push_back(entry);
        // Both lists are sorted because directory_iterator promises no order.
        std::sort(entries.begin(), entries.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, entries) << "nothing saved, no journal";
        // Releases the handle opened for the mounted row, so the rows after it find the image
        // unshared.
        mounted.Close();
    }
    // No refusal created the missing target.
    EXPECT_FALSE(std::filesystem::exists(folder_.folder() / "missing.img"));
}

// Half re-encrypted, the image's data lie under two master keys: a header
// restored over it would lose the ones already moved. Only a regular file of
// root's or the image owner's counts: another user's file at the name (a
// shared folder) or a link keeps no header from being restored, and nothing
// at the chunk journal's name does.
TEST_F(HeaderBackupTest, AnImageUnderReEncryptionGetsNoHeaderRestored) {
    // Random bytes of the block's length, restored with the other-image override, leave
    // re-encryption as the only check that can refuse.
    const Bytes backup = RandomBytes(block_.size(), 5);
    // Each planted state gets a fresh folder. Rows that Plant reports it could not lay are
    // skipped.
    for (const PlantedState& row : PlantedStates()) {
        SCOPED_TRACE(row.name);
        ImageFolder folder;
        folder.MakeImage(block_);
        if (!Plant(folder, row, 4 + block_.size())) continue;
        const Bytes before = ReadWhole(folder.image());
        // The copy is another image's: only the re-encryption check may refuse it.
        const HeaderRestoreResult result = RestoreImageHeader(folder.image(), backup, {.otherImage = true});
        // A planted state that counts refuses with kTargetRecrypting mapped to kBusy and leaves
        // the image unchanged; one that does not count lets the restore write the copy.
        if (row.counts) {
            EXPECT_EQ(result.status, RestoreStatus::kTargetRecrypting);
            EXPECT_EQ(result.error, win32::kBusy);
            EXPECT_EQ(ReadWhole(folder.image()), before);
            EXPECT_TRUE(result.saved.empty());
        } else {
            EXPECT_EQ(result.status, RestoreStatus::kRestored);
            EXPECT_EQ(folder.ImageStart(backup.size()), backup);
            EXPECT_TRUE(folder.DataIntact(block_.size()));
        }
        // No journal remains in either case.
        EXPECT_FALSE(folder.HasJournal());
    }
}

// A token of objects in memory, whose operations may be made to fail.
class MemoryStore : public HeaderObjectStore {
public:
    // Objects live in a map keyed by full object name, prefix included. failing makes Write, Read
    // and List report failure.
    bool Exists(const std::string& name) override { return objects.contains(name); }
    bool Write(const std::string& name, std::span<const uint8_t> data) override {
        if (failing) return false;
        objects[name].assign(data.begin(), data.end());
        return true;
    }
    bool Read(const std::string& name, std::vector<uint8_t>& data) override {
        // A missing name fails without inserting an entry, since contains is checked before
        // operator[].
        if (failing || !objects.contains(name)) return false;
        data = objects[name];
        return true;
    }
    bool List(std::vector<std::string>& names) override {
        // Names are appended in the map's sorted order, and in failing mode the vector is still
        // filled although false is returned.
        for (const auto& [name, data] : objects) names.push_back(name);
        return !failing;
    }

    std::map<std::string, Bytes> objects;
    bool failing = false;
};

TEST(HeaderObjects, NamesAreTheLetterHAndUpToThirtyCharacters) {
    const std::string thirty(30, 'n');
    // A name becomes "H" plus the user's name: 30 characters are accepted, 31 are not.
    EXPECT_EQ(HeaderObjectName("office"), "Hoffice");
    EXPECT_EQ(HeaderObjectName(thirty), "H" + thirty);
    EXPECT_EQ(HeaderObjectName(thirty + "n"), std::nullopt);
    // An empty name and a name holding a zero byte are both refused.
    EXPECT_EQ(HeaderObjectName(""), std::nullopt);
    EXPECT_EQ(HeaderObjectName(std::string("a\0b", 3)), std::nullopt);
    // Only entries starting with capital H followed by at least one character are kept, with the H
    // removed. "H" alone, "hlower" and the others are dropped, and input order is kept: office
    // before home.
    EXPECT_EQ(HeaderObjectUserNames({"Ioffice", "Hoffice", "H", "Hhome", "hlower", "Xkey"}),
              (std::vector<std::string>{"office", "home"}));
}

TEST(HeaderObjects, OnlyBackupSizedObjectsAreWrittenAndRead) {
    MemoryStore token;
    const Bytes block = RandomBytes(1024, 6);
    // The block is stored under the prefixed name, unchanged.
    ASSERT_TRUE(WriteHeaderObject(token, "office", block));
    EXPECT_EQ(token.objects.at("Hoffice"), block);
    Bytes read;
    ASSERT_TRUE(ReadHeaderObject(token, "office", read));
    EXPECT_EQ(read, block);

    // A 31-character name and a 100-byte block are both refused, and nothing reaches the store.
    EXPECT_FALSE(WriteHeaderObject(token, std::string(31, 'n'), block));
    EXPECT_FALSE(WriteHeaderObject(token, "small", Bytes(100)));
    EXPECT_FALSE(token.objects.contains("Hsmall"));
    // A stored object of any size here that is not a backup size fails to read and leaves the
    // output empty.
    for (const size_t size : {size_t(0), size_t(100), size_t(1000), size_t(1) << 20}) {
        SCOPED_TRACE(size);
        token.objects["Hodd"] = RandomBytes(size, 2);
        EXPECT_FALSE(ReadHeaderObject(token, "odd", read));
        EXPECT_TRUE(read.empty());
    }
    EXPECT_FALSE(ReadHeaderObject(token, "absent", read));
    // With the token failing, a rewrite of office fails and the earlier object stays as it was.
    token.failing = true;
    EXPECT_FALSE(WriteHeaderObject(token, "office", RandomBytes(512, 1)));
    EXPECT_EQ(token.objects.at("Hoffice"), block);
}

}  // namespace
}  // namespace cv::volume::testing
