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

#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/support/address_sanitizer.h"
#include "tests/support/image_fixture.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "platform/services/service_manager.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/host_file_system.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"
#include "tests/system/synced_writer.h"
#include "tests/support/sync_file_system.h"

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

// Open to every user, as "/" is: the test also runs a client as nobody.
class DiskRoad : public StackTest {
protected:
    DiskRoad() : StackTest({.ext4 = true, .openRoot = true, .dismount = LetterCodes('D', 'Y')}) {}

    std::filesystem::path Path(const char* name) const { return root_.path() / name; }

    // A new image on `letter` holding an empty ext4 file system, made through
    // the disk's device and mounted on the letter's folder by a second mount.
    void MountNewExt4Disk(char letter, const std::filesystem::path& image) {
        ASSERT_EQ(MountNewExt4Image(letter, image, kPassword, kVolumeSize), win32::kSuccess);
    }

    // Files on the letter, on the disk when this returns.
    void WriteFiles(char letter) {
        std::filesystem::create_directory(LetterFolder(letter) / "notes");
        WriteFile(LetterFolder(letter) / "notes" / "secret.bin", secret_);
        EXPECT_TRUE(cv::testing::SyncFileSystemOf(LetterFolder(letter)));
    }
    void ExpectFiles(char letter) { EXPECT_EQ(ReadDirect(LetterFolder(letter) / "notes" / "secret.bin", secret_), 0u); }
    // Dismounts the letter's disk and checks its file system, mounted read-only.
    void ExpectCleanFileSystem(char letter, const std::filesystem::path& image) {
        ASSERT_EQ(Dismount(letter, false), win32::kSuccess);
        ASSERT_EQ(MountImage(letter, image, kPassword, true), win32::kSuccess);
        ASSERT_EQ(DiskFiles().size(), 1u);
        EXPECT_EQ(RunProgram({"fsck.ext4", "-f", "-n", DiskFiles()[0].string()}), 0);
    }
    // Mounts the image once the service has closed its earlier disk of it (a
    // dismount it was sent while it did not answer): refused as in use (23)
    // until then, for a few seconds at most.
    static uint32_t MountOnceClosed(char letter, const std::filesystem::path& image) {
        uint32_t mounted = win32::kCrc;
        for (int tries = 0; tries < kBoundSeconds && mounted == win32::kCrc; ++tries) {
            if (tries != 0) ::sleep(1);
            mounted = MountImage(letter, image, kPassword, false);
        }
        return mounted;
    }
    static uint32_t StopDriver() {
        svc::ServiceStatus status;
        return svc::Stop("CVDRV", status);
    }

    // Several read-ahead windows long, and not a whole number of sectors.
    const Bytes secret_ = Pattern((12 << 20) + 1000, 41);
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

// Writes through the disk's file of every shape the road cuts differently (a
// 1 MiB request in pieces side by side, sector-unaligned ends, the disk's
// first and last sectors, across the end of an image file cut short) store
// what the image's sector cipher makes of them, and nothing else changes.
TEST_F(DiskRoad, WritesOfEveryShapeStoreWhatTheSectorCipherMakesOfThem) {
    const auto image = Path("raw.img");
    MakeImageFile(image, kPassword, kVolumeSize);
    const uint64_t header = std::filesystem::file_size(image) - kVolumeSize;
    std::filesystem::resize_file(image, header + kVolumeSize / 2);
    ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
    const std::vector<std::filesystem::path> disks = DiskFiles();
    ASSERT_EQ(disks.size(), 1u);
    const int fd = ::open(disks[0].c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // What the file holds is written first; the cases go over it.
    Bytes model = Pattern(kVolumeSize, 0x3C);
    ASSERT_EQ(::pwrite(fd, model.data(), kVolumeSize / 2, 0), ssize_t(kVolumeSize / 2));
    constexpr size_t kMiB = 1 << 20;
    struct Case {
        const char* name;
        uint64_t offset;
        size_t length;
        size_t misalign;  // of the caller's buffer: the kernel cuts where its pages end
    };
    const Case cases[] = {
        {"first sectors, one request", 0, kMiB, 0},
        {"last sectors", kVolumeSize - kMiB, kMiB, 0},
        {"across requests and pieces", kMiB - 4096 - 512, 2 * kMiB + 1536, 0},
        {"both ends inside sectors", 5 * kMiB + 7, kMiB + 100, 1},
        {"one sector", 9 * kMiB + 512, 512, 0},
        {"across the image file's end", kVolumeSize / 2 - 65536 - 512, kMiB, 8},
    };
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, 4 * kMiB)),
                                                          &std::free);
    for (const Case& c : cases) {
        const Bytes data = Pattern(c.length, uint8_t(c.offset / 512 + c.length));
        std::copy(data.begin(), data.end(), buffer.get() + c.misalign);
        ASSERT_EQ(::pwrite(fd, buffer.get() + c.misalign, c.length, off_t(c.offset)), ssize_t(c.length)) << c.name;
        std::copy(data.begin(), data.end(), model.begin() + std::ptrdiff_t(c.offset));
    }
    ::close(fd);
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);
    const std::optional<Bytes> stored = DecryptedImageData(image, kPassword);
    const auto data = [](const Bytes& bytes, uint64_t at) { return bytes.begin() + std::ptrdiff_t(at); };
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), kVolumeSize) << "the last sectors' write made the file whole";
    for (const Case& c : cases) {
        EXPECT_TRUE(std::equal(data(*stored, c.offset), data(*stored, c.offset + c.length), data(model, c.offset)))
            << c.name;
    }
    // What the file held before stayed as it was around the writes (past
    // its old end, a part no write reached is a hole, with no sectors written).
    EXPECT_TRUE(std::equal(data(*stored, 0), data(*stored, kVolumeSize / 2), data(model, 0)));
}

// Discards and zeroings of the disk's file (what mkfs and a file system's
// discard send through the loop device) on a sparse image: every shape reads
// back as zeros, before and after a remount, where it was asked, and the
// rest as written; a fresh ext4 file system made with discards is clean.
TEST_F(DiskRoad, DiscardsAndZeroingsReadAsZerosAndSurviveARemount) {
    constexpr uint64_t kMiB = 1 << 20, kWritten = 8 * kMiB;
    const auto image = Path("zeroed.img");
    MakeImageFile(image, kPassword, kVolumeSize);
    ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
    ASSERT_EQ(DiskFiles().size(), 1u);
    const auto disk = DiskFiles()[0];
    Bytes model = Pattern(kWritten, 0x5A);
    model.resize(kVolumeSize, 0);
    {
        const int fd = ::open(disk.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, model.data(), kWritten, 0), ssize_t(kWritten));
        struct Case {
            const char* name;
            int mode;
            uint64_t offset, length;
        };
        constexpr int kPunch = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
        const Case cases[] = {
            {"first sectors, discarded", kPunch, 0, 65536},
            {"last sectors, zeroed", FALLOC_FL_ZERO_RANGE, kVolumeSize - kMiB, kMiB},
            {"across a piece, discarded", kPunch, kMiB - 4096 - 512, 131072 + 1536},
            {"ends inside sectors, zeroed", FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, 3 * kMiB + 7, 70000},
            {"zeroed, then written again", FALLOC_FL_ZERO_RANGE, 5 * kMiB, kMiB},
        };
        for (const Case& c : cases) {
            ASSERT_EQ(::fallocate(fd, c.mode, off_t(c.offset), off_t(c.length)), 0) << c.name << ": " << errno;
            std::fill_n(model.begin() + std::ptrdiff_t(c.offset), c.length, 0);
        }
        const Bytes again = Pattern(65536, 0x11);
        ASSERT_EQ(::pwrite(fd, again.data(), again.size(), off_t(5 * kMiB + 4096)), ssize_t(again.size()));
        std::copy(again.begin(), again.end(), model.begin() + 5 * kMiB + 4096);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    EXPECT_EQ(ReadDirect(disk, model), 0u);
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);
    ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
    ASSERT_EQ(DiskFiles().size(), 1u);
    EXPECT_EQ(ReadDirect(DiskFiles()[0], model), 0u);
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);
    const uint64_t header = std::filesystem::file_size(image) - kVolumeSize;
    const int stored = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stored, 0);
    const off_t firstBlock = off_t((header + 4095) / 4096 * 4096);
    EXPECT_EQ(::lseek(stored, firstBlock, SEEK_HOLE), firstBlock) << "the discarded sectors are a hole";
    ::close(stored);

    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('L', Path("fresh.img")));
    WriteFiles('L');
    ExpectCleanFileSystem('L', Path("fresh.img"));
    EXPECT_EQ(stack_->Logs().find("where it held data"), std::string::npos);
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
        return InChild(
            kBoundSeconds, [&] { return MountImage('L', Path(name), kPassword, true); }, kNobody);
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
    EXPECT_TRUE(cv::testing::SyncFileSystemOf(LetterFolder('K')));
    EXPECT_EQ(ReadDirect(LetterFolder('K') / "after.bin", Pattern(8192, 9)), 0u);
}

// Files written and closed, not synced, when the road is stopped as an
// administrator or the system stops it: the disks are dismounted while the
// service still serves them, so nothing is lost; started again, the stack
// mounts the disk with every file there and a clean file system.
TEST_F(DiskRoad, StoppingTheRoadLosesNothingAndStartingItAgainMountsTheDisk) {
    enum class How { kStack, kDriverAlone, kShutdownSignal };
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    uint32_t file = 0;
    for (const How how : {How::kStack, How::kDriverAlone, How::kShutdownSignal}) {
        SCOPED_TRACE(int(how));
        for (int i = 0; i < 4; ++i, ++file) {
            WriteFile(LetterFolder('K') / ("f" + std::to_string(file) + ".bin"), WrittenContents(file));
        }
        switch (how) {
            case How::kStack: ASSERT_EQ(stack_->Stop(), win32::kSuccess); break;
            case How::kDriverAlone: {
                // The service follows the driver it lost.
                const pid_t service = ServiceStack::ProcessOf("cvguard");
                ASSERT_EQ(StopDriver(), win32::kSuccess);
                EXPECT_TRUE(AwaitEnd(service, kBoundSeconds));
                break;
            }
            case How::kShutdownSignal: {
                const pid_t pids[] = {ServiceStack::ProcessOf("cvguard"), ServiceStack::ProcessOf("CVDRV")};
                for (const pid_t pid : pids) ASSERT_EQ(::kill(pid, SIGTERM), 0);
                for (const pid_t pid : pids) EXPECT_TRUE(AwaitEnd(pid, kBoundSeconds));
                break;
            }
        }
        EXPECT_TRUE(DiskFiles().empty());
        ASSERT_EQ(stack_->Start(), win32::kSuccess);
        ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
        std::vector<uint32_t> written(file);
        std::iota(written.begin(), written.end(), 0u);
        EXPECT_EQ(LostFiles(LetterFolder('K'), written), 0u);
    }
    ExpectCleanFileSystem('K', image);
}

// A daemon, or both, killed at a random moment under a program that syncs
// every file it writes: the program gets an error instead of hanging,
// nothing waits without bound, and after the road is started again every
// file whose sync returned is there, on a clean file system. The long run of
// this is bench/road_kill_rounds.
TEST_F(DiskRoad, AKilledDaemonFailsWritersAndLosesNothingAcknowledged) {
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    std::filesystem::create_directory(LetterFolder('K') / "crash");
    std::vector<uint32_t> acknowledged;
    uint32_t next = 0;
    int round = 0;
    for (const char* daemon : {"cvguard", "CVDRV", "cvguard", "both"}) {
        SCOPED_TRACE(daemon);
        const bool both = std::string(daemon) == "both";
        const pid_t pid = ServiceStack::ProcessOf(both ? "cvguard" : daemon);
        const pid_t driver = both ? ServiceStack::ProcessOf("CVDRV") : pid;
        ASSERT_GT(pid, 0);
        ASSERT_GT(driver, 0);
        SyncedWriter writer(LetterFolder('K') / "crash", next);
        ASSERT_TRUE(writer.WaitForAcknowledged(3 + 2 * round++, kBoundSeconds));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        if (both) {
            ASSERT_EQ(::kill(driver, SIGKILL), 0);
        }
        const int error = writer.WaitForEnd(kBoundSeconds);
        EXPECT_TRUE(AwaitEnd(pid, kBoundSeconds) && AwaitEnd(driver, kBoundSeconds)) << "a killed daemon still runs";
        EXPECT_NE(error, -1) << "the writer still waits";
        EXPECT_NE(error, 0);
        EXPECT_FALSE(InUninterruptibleSleep(writer.pid()));
        acknowledged.insert(acknowledged.end(), writer.acknowledged().begin(), writer.acknowledged().end());
        next = writer.acknowledged().back() + 2;  // past the one that was being written
        if (std::string(daemon) == "cvguard") {
            EXPECT_EQ(InChild(kBoundSeconds, [] { return Dismount('K', true); }), 0u);
        }
        ASSERT_EQ(stack_->Start(), win32::kSuccess) << "a working road after the crash";
        ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
        EXPECT_EQ(LostFiles(LetterFolder('K') / "crash", acknowledged), 0u);
    }
    ExpectCleanFileSystem('K', image);
}

// The image file cut short by someone else under the mounted disk: reads on
// the disk fail, they never return wrong data as good.
TEST_F(DiskRoad, AnImageCutShortUnderItsDiskFailsItsReads) {
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    WriteFiles('K');
    const uintmax_t size = std::filesystem::file_size(image);
    std::filesystem::resize_file(image, size - kVolumeSize / 2);
    const uint32_t read =
        InChild(kBoundSeconds, [&] { return ReadDirect(LetterFolder('K') / "notes" / "secret.bin", secret_); });
    EXPECT_NE(read, 0u);
    EXPECT_NE(read, kChildTimedOut);
    // Grown back, the file holds a hole where the data was: still no data.
    std::filesystem::resize_file(image, size);
    EXPECT_NE(InChild(kBoundSeconds, [&] { return ReadDirect(DiskFiles().at(0), Bytes(4096)); }), 0u);
    EXPECT_EQ(InChild(kBoundSeconds, [] { return Dismount('K', true); }), 0u);
}

// The image deleted under its mounted disk: a program that writes and syncs
// a file on the disk is told at once (what it writes would vanish with the
// disk), and the service's log says why.
TEST_F(DiskRoad, AnImageDeletedUnderItsDiskFailsItsWriters) {
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    WriteFiles('K');
    std::filesystem::remove(image);
    const uint32_t written = InChild(kBoundSeconds, [] {
        const int fd = ::open((LetterFolder('K') / "after.bin").c_str(), O_CREAT | O_WRONLY | O_DIRECT, 0644);
        void* block = std::aligned_alloc(4096, 1 << 20);
        const bool done = fd >= 0 && block != nullptr && ::write(fd, block, 1 << 20) == 1 << 20 && ::fsync(fd) == 0;
        const uint32_t error = done ? 0 : uint32_t(errno);
        std::free(block);
        if (fd >= 0) ::close(fd);
        return error;
    });
    EXPECT_NE(written, 0u);
    EXPECT_NE(written, kChildTimedOut);
    EXPECT_NE(stack_->Logs().find("was deleted while its disk is mounted"), std::string::npos);
    EXPECT_EQ(InChild(kBoundSeconds, [] { return Dismount('K', true); }), 0u);
}

// The file system holding the image fills up: the writer is told (ENOSPC,
// or EIO where the file system on the disk reports it so); a mount while it
// is full either works or fails with nothing on the letter, and once room is
// made the disk mounts with what was synced before.
TEST_F(DiskRoad, AFullHostFileSystemReachesTheWriter) {
    HostFileSystem host;
    ASSERT_EQ(host.Make(Path("host.fs"), Path("host")), "");
    const auto image = Path("host") / "disk.img";
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    WriteFiles('K');
    // Room for the image to grow by a few MiB only.
    WriteFile(Path("host") / "ballast", Bytes(24 << 20, 1));

    const uint32_t written = InChild(kBoundSeconds, [] {
        const Bytes block = Pattern(1 << 20, 7);
        const int fd = ::open((LetterFolder('K') / "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        for (int i = 0; fd >= 0 && i < 48; ++i) {
            if (::write(fd, block.data(), block.size()) != ssize_t(block.size()) || ::fsync(fd) != 0)
                return uint32_t(errno);
        }
        return 0u;
    });
    EXPECT_TRUE(written == ENOSPC || written == EIO) << written;
    EXPECT_EQ(InChild(kBoundSeconds, [] { return Dismount('K', true); }), 0u);
    const uint32_t mounted = MountImage('K', image, kPassword, false);
    EXPECT_EQ(IsMountPoint(LetterFolder('K')), mounted == win32::kSuccess) << mounted;
    // Refused, it says why: the file system beneath is full (as documented).
    EXPECT_TRUE(mounted == win32::kSuccess || mounted == win32::kDiskFull) << mounted;
    if (mounted == win32::kSuccess) {
        EXPECT_EQ(Dismount('K', true), win32::kSuccess);
    }

    std::filesystem::remove(Path("host") / "ballast");
    ASSERT_EQ(MountImage('K', image, kPassword, false), win32::kSuccess);
    ExpectFiles('K');
    EXPECT_EQ(Dismount('K', true), win32::kSuccess);
}

// The image damaged while its disk is not mounted (a hole punched into a
// file's data): after the next mount, reads of what was lost fail instead of
// returning zeros, the rest reads as it was, and the service says why.
TEST_F(DiskRoad, DamageMadeWhileTheDiskIsNotMountedFailsReadsOfWhatWasLost) {
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    WriteFiles('K');
    const Bytes other = Pattern(65536, 9);
    WriteFile(LetterFolder('K') / "other.bin", other);
    EXPECT_TRUE(cv::testing::SyncFileSystemOf(LetterFolder('K')));
    // Where the secret's fifth MiB lies on the disk.
    const auto secret = LetterFolder('K') / "notes" / "secret.bin";
    const int fd = ::open(secret.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int blockSize = 0;
    ASSERT_EQ(::ioctl(fd, FIGETBSZ, &blockSize), 0);
    const auto diskOffset = [&](uint64_t offset) {
        int block = int(offset / uint64_t(blockSize));
        return ::ioctl(fd, FIBMAP, &block) == 0 ? uint64_t(block) * uint64_t(blockSize) : 0;
    };
    constexpr uint64_t kFifth = 4 << 20, kLost = kFifth + 16384;
    const uint64_t first = diskOffset(kFifth), lost = diskOffset(kLost);
    ::close(fd);
    ASSERT_NE(first, 0u);
    ASSERT_EQ(lost, first + (kLost - kFifth)) << "one run of blocks";
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);

    const uint64_t header = std::filesystem::file_size(image) - kVolumeSize;
    const uint64_t hole = (header + first + 4095) / 4096 * 4096;
    const int imageFd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(imageFd, 0);
    const int punched = ::fallocate(imageFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(hole), 256 << 10);
    ::close(imageFd);
    if (punched != 0) GTEST_SKIP() << "the host file system cannot punch holes";

    // Only read-only: what is left can be copied off, nothing more is lost.
    EXPECT_EQ(MountImage('K', image, kPassword, false), win32::kFileCorrupt);
    ASSERT_EQ(MountImage('K', image, kPassword, true), win32::kSuccess);
    // The read itself fails (it does not return zeros, nor other data).
    const uint32_t read = InChild(kBoundSeconds, [&] {
        const int file = ::open(secret.c_str(), O_RDONLY | O_DIRECT);
        void* buffer = std::aligned_alloc(4096, 4096);
        const ssize_t done = file < 0 || buffer == nullptr ? -1 : ::pread(file, buffer, 4096, off_t(kLost));
        const uint32_t error = done < 0 ? uint32_t(errno) : 0;
        std::free(buffer);
        if (file >= 0) ::close(file);
        return error;
    });
    EXPECT_EQ(read, uint32_t(EIO));
    EXPECT_EQ(InChild(kBoundSeconds, [&] { return ReadDirect(LetterFolder('K') / "other.bin", other); }), 0u);
    EXPECT_NE(stack_->Logs().find("while no disk of it was mounted"), std::string::npos);
}

// The mount service gone (killed) or not answering (stopped) under a mounted
// disk: killed, the driver host releases its disk, so the letter is free for
// the next service without anyone forcing a dismount; stopped, a forced
// dismount returns within seconds (bounded generously, to find a hang, not
// to measure), and once the service goes on the image mounts again.
TEST_F(DiskRoad, ADeadOrStoppedServiceNeverHoldsADiskOrItsLetter) {
    constexpr int kForcedDismountBound = 8;
    const uint64_t slotK = uint64_t{1} << ('K' - 'C');
    const auto image = Path("disk.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', image));
    WriteFiles('K');
    for (const int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(signal);
        const pid_t service = ServiceStack::ProcessOf("cvguard");
        ASSERT_GT(service, 0);
        ASSERT_EQ(::kill(service, signal), 0);
        if (signal == SIGKILL) {
            EXPECT_TRUE(AwaitEnd(service, kBoundSeconds));
            // The release runs on its own after the connection closes: the
            // slot is given up first, the letter's file system a moment later.
            const auto released = [&] { return (MountMap() & slotK) == 0 && !IsMountPoint(LetterFolder('K')); };
            for (int waited = 0; !released() && waited < kBoundSeconds * 10; ++waited) ::usleep(100 * 1000);
            EXPECT_EQ(MountMap() & slotK, 0u) << "the dead service's disk still holds its letter";
            EXPECT_FALSE(IsMountPoint(LetterFolder('K')));
            EXPECT_NE(stack_->Logs().find("the disk is released"), std::string::npos);
            ASSERT_EQ(stack_->Start(), win32::kSuccess);
        } else {
            EXPECT_EQ(InChild(kForcedDismountBound, [] { return Dismount('K', true); }), 0u);
            EXPECT_EQ(MountMap() & slotK, 0u);
            ASSERT_EQ(::kill(service, SIGCONT), 0);
        }
        ASSERT_EQ(MountOnceClosed('K', image), win32::kSuccess);
        ExpectFiles('K');
    }
}

// The storage under one disk hangs (its host file system frozen, as a lost
// network or USB disk behaves): a forced dismount of it returns within
// seconds, another image mounts and dismounts meanwhile, and once the storage
// is back nothing is left over: the first image mounts again.
TEST_F(DiskRoad, OneDiskWhoseStorageHangsHoldsUpNoOther) {
    constexpr int kForcedDismountBound = 8;
    HostFileSystem host;
    ASSERT_EQ(host.Make(Path("host.fs"), Path("host")), "");
    const auto hung = Path("host") / "hung.img", other = Path("other.img");
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', hung));
    MakeImageFile(other, kPassword, 16 << 20);
    // Data on its way to the frozen storage when the disk is dismounted.
    WriteFile(LetterFolder('K') / "unsynced.bin", Pattern(4 << 20, 5));
    if (!host.Freeze()) GTEST_SKIP() << "fsfreeze cannot freeze here";

    EXPECT_EQ(InChild(kForcedDismountBound, [] { return Dismount('K', true); }), 0u);
    EXPECT_EQ(InChild(kBoundSeconds, [&] { return MountImage('L', other, kPassword, false); }), 0u);
    EXPECT_EQ(InChild(kBoundSeconds, [] { return Dismount('L', false); }), 0u);

    ASSERT_TRUE(host.Thaw());
    // The service closes the image once its storage answers again.
    EXPECT_EQ(MountOnceClosed('K', hung), win32::kSuccess) << "the hung disk's image stays locked";
    EXPECT_EQ(Dismount('K', true), win32::kSuccess);
}

// Files of 3 MiB written past the page cache by `writers` threads at once
// and synced, then read back the same way; the failures.
uint32_t BurstOfDirectWrites(char letter, int writers) {
    std::atomic<uint32_t> errors{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([letter, w, &errors] {
            const auto path = LetterFolder(letter) / ("burst" + std::to_string(w) + ".bin");
            const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_DIRECT, 0644);
            void* block = std::aligned_alloc(4096, 1 << 20);
            for (int i = 0; fd >= 0 && block != nullptr && i < 3; ++i) {
                std::memset(block, w + i, 1 << 20);
                if (::write(fd, block, 1 << 20) != 1 << 20) ++errors;
            }
            if (fd < 0 || block == nullptr || ::fsync(fd) != 0) ++errors;
            for (int i = 0; fd >= 0 && block != nullptr && i < 3; ++i) {
                if (::pread(fd, block, 1 << 20, off_t{i} << 20) != 1 << 20) ++errors;
            }
            std::free(block);
            if (fd >= 0) ::close(fd);
        });
    }
    for (auto& thread : threads) thread.join();
    return errors.load();
}

// A burst of writes from many threads makes the driver host's heap grow;
// once the road has gone idle the host gives that memory back on its own,
// with the disk still mounted (waited for, within a bound).
TEST_F(DiskRoad, TheDriverHostGivesBackItsMemoryOnceTheRoadIsIdle) {
    if (cv::test::kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer's allocator holds freed memory in its quarantine";
    }
    constexpr size_t kNear = 32u << 20;
    constexpr int kWriters = 12;
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', Path("disk.img")));
    const pid_t host = ServiceStack::ProcessOf("CVDRV");
    ASSERT_GT(host, 0);
    const size_t idle = ResidentBytes(host);
    ASSERT_EQ(InChild(kBoundSeconds, [] { return BurstOfDirectWrites('K', kWriters); }), 0u);
    const size_t peak = ResidentBytes(host);
    const auto trimmed = [&] { return stack_->Logs().find("The disk roads went idle") != std::string::npos; };
    size_t now = peak;
    for (int waited = 0; (now > idle + kNear || !trimmed()) && waited < kBoundSeconds * 10; ++waited) {
        ::usleep(100 * 1000);
        now = ResidentBytes(host);
    }
    EXPECT_TRUE(trimmed());
    EXPECT_LE(now, idle + kNear) << "idle " << idle << ", after the burst " << peak;
}

// Once its disk is dismounted after a burst of writes and reads from many
// threads, the driver host holds no more memory than before the disk came
// (within a few MiB of what its threads' stacks and libraries touch), not
// the free memory of its threads' heaps (waited for, within a bound).
TEST_F(DiskRoad, TheDriverHostKeepsNoMemoryOfADismountedDisk) {
    if (cv::test::kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer's allocator holds freed memory in its quarantine";
    }
    constexpr size_t kNear = 10u << 20;
    const pid_t host = ServiceStack::ProcessOf("CVDRV");
    ASSERT_GT(host, 0);
    const size_t idle = ResidentBytes(host);
    ASSERT_NO_FATAL_FAILURE(MountNewExt4Disk('K', Path("disk.img")));
    ASSERT_EQ(InChild(kBoundSeconds, [] { return BurstOfDirectWrites('K', 12); }), 0u);
    const size_t peak = ResidentBytes(host);
    ASSERT_EQ(Dismount('K', false), win32::kSuccess);
    size_t now = ResidentBytes(host);
    for (int waited = 0; now > idle + kNear && waited < kBoundSeconds * 10; ++waited) {
        ::usleep(100 * 1000);
        now = ResidentBytes(host);
    }
    EXPECT_LE(now, idle + kNear) << "idle " << idle << ", after the burst " << peak;
}

}  // namespace
}  // namespace cv::system_test
