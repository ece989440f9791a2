// The whole disk road as a user meets it, in a state root of each test's own:
// the driver and the mount service started through the service manager, an
// image mounted on a drive letter through "\\.\cvdrv", an ext4 file system
// made through the disk and used on the letter's folder. Needs root, FUSE
// and loop devices.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cvguard/tests/image_fixture.h"
#include "platform/base/tests/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/diskexport/tests/system_requirements.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"

namespace cv::system_test {
namespace {

using cvguard::testing::Bytes;
using cvguard::testing::Contains;
using cvguard::testing::Pattern;
using cvguard::testing::ReadFile;
using cvguard::testing::WriteFile;

constexpr uint64_t kVolumeSize = 64ull << 20;
constexpr const char* kPassword = "correct horse";
constexpr int kBoundSeconds = 60;

// 0 when the whole file reads back equal to `expected` past the page cache,
// read from start to end in pieces as a program reads a file, else the errno
// of the failed read (or EIO for other contents).
uint32_t ReadDirect(const std::filesystem::path& path, const Bytes& expected) {
    constexpr size_t kPiece = 256 * 1024;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0) return uint32_t(errno);
    const size_t length = (expected.size() + 4095) / 4096 * 4096;
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, length)),
                                                          &std::free);
    size_t done = 0;
    int error = 0;
    while (done < length) {
        const ssize_t read = ::pread(fd, buffer.get() + done, std::min(kPiece, length - done), off_t(done));
        if (read < 0) error = errno;
        if (read <= 0) break;
        done += size_t(read);
    }
    ::close(fd);
    if (error != 0) return uint32_t(error);
    return Bytes(buffer.get(), buffer.get() + done) == expected ? 0 : EIO;
}

class DiskRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = cv::test::MissingForLoopDevices(); !missing.empty()) GTEST_SKIP() << missing;
        if (RunProgram({"mkfs.ext4", "-V"}) != 0) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
        // Open to every user, as "/" is: the test also runs a client as nobody.
        std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
        stack_ = std::make_unique<ServiceStack>();
        ASSERT_TRUE(stack_->installed()) << "registering CVDRV and cvguard failed";
        ASSERT_EQ(stack_->Start(), win32::kSuccess);
    }
    void TearDown() override {
        if (!stack_) return;
        if (HasFailure()) std::cout << stack_->Logs();
        for (char letter = 'D'; letter <= 'Y'; ++letter) Dismount(letter, true);
        stack_.reset();  // before the state root goes: nothing may stay mounted in it
    }

    std::filesystem::path Path(const char* name) const { return root_.path() / name; }

    // A new image on `letter` holding an empty ext4 file system, made through
    // the disk's device and mounted on the letter's folder by a second mount.
    void MountNewExt4Disk(char letter, const std::filesystem::path& image) {
        MakeImageFile(image, kPassword, kVolumeSize);
        ASSERT_EQ(MountImage(letter, image, kPassword, false), win32::kSuccess);
        const std::vector<std::filesystem::path> disks = DiskFiles();
        ASSERT_EQ(disks.size(), 1u);
        ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", disks[0].string()}), 0);
        ASSERT_EQ(Dismount(letter, false), win32::kSuccess);
        ASSERT_EQ(MountImage(letter, image, kPassword, false), win32::kSuccess);
        ASSERT_TRUE(IsMountPoint(LetterFolder(letter)));
    }

    // Files on the letter, on the disk when this returns.
    void WriteFiles(char letter) {
        std::filesystem::create_directory(LetterFolder(letter) / "notes");
        WriteFile(LetterFolder(letter) / "notes" / "secret.bin", secret_);
        ::sync();
    }
    void ExpectFiles(char letter) {
        EXPECT_EQ(ReadDirect(LetterFolder(letter) / "notes" / "secret.bin", secret_), 0u);
    }

    // Several read-ahead windows long, and not a whole number of sectors.
    const Bytes secret_ = Pattern((12 << 20) + 1000, 41);
    cv::test::ScopedStateRoot root_;
    std::unique_ptr<ServiceStack> stack_;
};

TEST_F(DiskRoad, FilesOnTheLetterSurviveARemountAndAreStoredEncrypted) {
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    WriteFiles('K');

    ASSERT_EQ(Dismount('K', false), win32::kSuccess);
    EXPECT_FALSE(IsMountPoint(LetterFolder('K')));
    EXPECT_TRUE(DiskFiles().empty());
    ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
    ExpectFiles('K');
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);

    const Bytes stored = ReadFile(image);
    EXPECT_FALSE(Contains(stored, Bytes(secret_.begin() + 4096, secret_.begin() + 4160)));
    EXPECT_FALSE(Contains(stored, Bytes(secret_.end() - 64, secret_.end())));
}

TEST_F(DiskRoad, RefusedMountsLeaveTheMountedDiskServed) {
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    WriteFiles('K');
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);

    // Read-only: the file system refuses writes and the image stays as it was.
    const Bytes before = ReadFile(image);
    ASSERT_EQ(MountImage('K', image, kPassword, true), win32::kSuccess);
    ExpectFiles('K');
    const int created = ::open((LetterFolder('K') / "new.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_EQ(created, -1);
    if (created >= 0) ::close(created);
    ASSERT_EQ(DiskFiles().size(), 1u);
    EXPECT_EQ(::open(DiskFiles()[0].c_str(), O_WRONLY), -1);
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);
    EXPECT_EQ(ReadFile(image), before);

    // Mounted writable, the image cannot be mounted again, by any of its names.
    ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
    std::filesystem::create_hard_link(image, Path("hard-link.img"));
    EXPECT_NE(MountImage('L', image, kPassword, false), win32::kSuccess);
    EXPECT_NE(MountImage('L', Path("hard-link.img"), kPassword, false), win32::kSuccess);

    // The key material must open the header.
    MakeImageFile(Path("private.img"), kPassword, kVolumeSize, 0600);
    EXPECT_EQ(MountImage('L', Path("private.img"), "correct horse ", true), win32::kCrc);

    // A user mounts only what they may read (the public image shows the client
    // itself works as nobody).
    MakeImageFile(Path("public.img"), kPassword, kVolumeSize, 0644);
    const auto asNobody = [&](const char* name) {
        return InChild(kBoundSeconds, [&] { return MountImage('L', Path(name), kPassword, true); }, kNobody);
    };
    EXPECT_NE(asNobody("private.img"), win32::kSuccess);
    EXPECT_EQ(asNobody("public.img"), win32::kSuccess);
    EXPECT_EQ(Dismount('L', false), win32::kSuccess);

    // Broken images are refused; nothing of them stays mounted.
    // Cut inside the header block (the data area of private.img is a hole).
    const Bytes whole = ReadFile(Path("private.img"));
    const size_t headerBlock = whole.size() - kVolumeSize;
    WriteFile(Path("truncated.img"), Bytes(whole.begin(), whole.begin() + headerBlock / 2));
    WriteFile(Path("garbage.img"), Pattern(1 << 20, 3));
    WriteFile(Path("empty.img"), {});
    char letter = 'M';
    for (const char* name : {"truncated.img", "garbage.img", "empty.img"}) {
        EXPECT_NE(MountImage(letter, Path(name), kPassword, false), win32::kSuccess) << name;
        EXPECT_FALSE(IsMountPoint(LetterFolder(letter++))) << name;
    }
    EXPECT_EQ(DiskFiles().size(), 1u);

    // The first disk is served all along: its files read past the cache, and
    // it takes new ones.
    ExpectFiles('K');
    WriteFile(LetterFolder('K') / "after.bin", Pattern(8192, 9));
    ::sync();
    EXPECT_EQ(ReadDirect(LetterFolder('K') / "after.bin", Pattern(8192, 9)), 0u);
}

TEST_F(DiskRoad, AStoppedServiceFailsReadsAndARestartedOneMountsTheDiskIntact) {
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    WriteFiles('K');
    const std::filesystem::path disk = DiskFiles().at(0);

    ASSERT_EQ(stack_->StopMountService(), win32::kSuccess);
    // Reads fail with an error within the bound, through the file system and
    // on the disk's device alike.
    const uint32_t onLetter =
        InChild(kBoundSeconds, [&] { return ReadDirect(LetterFolder('K') / "notes" / "secret.bin", secret_); });
    const uint32_t onDevice = InChild(kBoundSeconds, [&] { return ReadDirect(disk, Bytes(4096)); });
    for (const uint32_t result : {onLetter, onDevice}) {
        EXPECT_NE(result, 0u);
        EXPECT_NE(result, kChildTimedOut);
    }
    EXPECT_NE(InChild(kBoundSeconds, [] { return Dismount('K', true); }), kChildTimedOut);

    ASSERT_EQ(stack_->Start(), win32::kSuccess);
    ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
    ExpectFiles('K');
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);
    ASSERT_EQ(MountImage('K', image, kPassword, true), win32::kSuccess);
    ASSERT_EQ(DiskFiles().size(), 1u);
    EXPECT_EQ(RunProgram({"fsck.ext4", "-f", "-n", DiskFiles()[0].string()}), 0);
}

}  // namespace
}  // namespace cv::system_test
