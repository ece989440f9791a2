/*
 * Runs a real export through the kernel: each fixture test starts it on the default folder, adds a
 * 1 MiB disk backed by an in-memory backend, and uses plain system calls on the disk file. The
 * tests then check what reached the backend, which bytes came back, and which errno the caller
 * saw. The backend is shared with the test so that it can fill, inspect, hold or fail requests.
 * Tests skip when the system cannot run FUSE. One separate test forks a server process and a
 * reader process to show that killing the server ends both, rather than leaving them hanging.
 */
#include "platform/diskexport/disk_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "tests/support/scoped_state_root.h"
#include "tests/support/memory_disk_backend.h"
#include "tests/support/system_requirements.h"

namespace cv {
namespace {

// Two read-ahead cells of 524288 bytes, and eight 128 KiB pieces.
constexpr size_t kDiskSize = 1024 * 1024;

// Byte i is (i * 31 + seed) mod 256, e.g. i = 1 with seed 7 gives 38, so different seeds differ at
// the same offset.
std::vector<std::byte> Pattern(size_t length, unsigned seed) {
    std::vector<std::byte> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::byte>((i * 31 + seed) & 0xFF);
    }
    return bytes;
}

// Only the entry names are kept, so the result compares against a plain set.
std::set<std::string> ListFolder(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class DiskExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = test::MissingForFuse(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // Start and AddDisk return an error_code, so ASSERT_FALSE means that no error occurred.
        ASSERT_FALSE(export_.Start(DiskExport::DefaultFolder()));
        ASSERT_FALSE(export_.AddDisk("disk0", kDiskSize, false, backend_));
    }

    int OpenDisk(const std::string& name, int flags) {
        return ::open(export_.DiskPath(name).c_str(), flags | O_CLOEXEC);
    }

    // Declared first so the export is stopped before the root is removed.
    test::ScopedStateRoot root_;
    // The test keeps its own reference to fill the disk, read it back and steer failures.
    std::shared_ptr<test::MemoryDiskBackend> backend_ = std::make_shared<test::MemoryDiskBackend>(kDiskSize);
    DiskExport export_;
};

TEST_F(DiskExportTest, DiskFilesAppearWithTheirSizeAndOwnerOnlyModeAndGoAway) {
    // A second, read-only disk shows the mode that follows the read-only flag.
    ASSERT_FALSE(export_.AddDisk("readonly", 65536, true, std::make_shared<test::MemoryDiskBackend>(65536)));
    EXPECT_EQ(export_.Folder(), root_.path() / "run/cryvane/disks");

    struct stat st {};
    ASSERT_EQ(::stat(export_.DiskPath("disk0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The 07777 mask keeps the permission and special bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(static_cast<size_t>(st.st_size), kDiskSize);
    ASSERT_EQ(::stat(export_.DiskPath("readonly").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(st.st_size, 65536);
    EXPECT_EQ(ListFolder(export_.Folder()), (std::set<std::string>{"disk0", "readonly"}));

    ASSERT_FALSE(export_.RemoveDisk("readonly"));
    // After removal the file is gone, both for stat and for the folder listing.
    EXPECT_NE(::stat(export_.DiskPath("readonly").c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ListFolder(export_.Folder()), (std::set<std::string>{"disk0"}));
}

TEST_F(DiskExportTest, ReadsWritesAndFlushesReachTheBackendAtTheirOffsets) {
    const auto stored = Pattern(kDiskSize, 7);
    backend_->Fill(0, stored);
    int fd = OpenDisk("disk0", O_RDWR);
    ASSERT_GE(fd, 0);

    std::vector<std::byte> read(300);
    // Only the bytes are compared here, not the shape of the request that fetched them.
    ASSERT_EQ(::pread(fd, read.data(), read.size(), 5000), 300);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), stored.begin() + 5000));

    const auto written = Pattern(100, 99);
    // Offset 4103 is not aligned, and the backend's last request has exactly this offset and
    // length, so the write reached it unrounded.
    ASSERT_EQ(::pwrite(fd, written.data(), written.size(), 4103), 100);
    EXPECT_EQ(backend_->Bytes(4103, 100), written);
    const auto seen = backend_->SeenRequests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, test::MemoryDiskBackend::Kind::Write);
    EXPECT_EQ(seen.back().offset, 4103u);
    EXPECT_EQ(seen.back().length, 100u);

    // A whole-disk write arrives in bounded pieces, and nothing is lost.
    const auto whole = Pattern(kDiskSize, 3);
    ASSERT_EQ(::pwrite(fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(kDiskSize));
    EXPECT_EQ(backend_->Bytes(0, kDiskSize), whole);
    // Every request seen so far is checked, including the earlier ones, and none is longer than
    // 128 KiB.
    for (const auto& request : backend_->SeenRequests()) {
        EXPECT_LE(request.length, 128u * 1024);
    }

    ASSERT_EQ(::fsync(fd), 0);
    // fsync ends with a Flush reaching the backend.
    EXPECT_EQ(backend_->SeenRequests().back().kind, test::MemoryDiskBackend::Kind::Flush);
    ::close(fd);
}

// Discards and zeroings of the file reach the backend as zeroings of the
// disk, cut at its end; what the disk cannot do fails that call only
// (EOPNOTSUPP, never ENOSYS, which would end fallocate for every disk).
TEST_F(DiskExportTest, DiscardsAndZeroingsReachTheBackendAndNothingElseDoes) {
    backend_->Fill(0, Pattern(kDiskSize, 7));
    const int fd = OpenDisk("disk0", O_RDWR);
    ASSERT_GE(fd, 0);
    using Kind = test::MemoryDiskBackend::Kind;
    struct Case {
        int mode;
        off_t offset, length;
        int error;            // 0: reaches the backend
        size_t reaching = 0;  // the length it reaches the backend with
    };
    // The third case starts 512 bytes before the disk end and reaches the backend cut to 512;
    // plain allocation (mode 0) and collapsing fail with EOPNOTSUPP.
    const Case cases[] = {
        {FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096, 8192, 0, 8192},
        {FALLOC_FL_ZERO_RANGE, 100, 1000, 0, 1000},
        {FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, off_t(kDiskSize) - 512, 4096, 0, 512},
        {0, 0, 4096, EOPNOTSUPP},
        {FALLOC_FL_COLLAPSE_RANGE, 0, 4096, EOPNOTSUPP},
        {FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 65536, 4096, 0, 4096},
    };
    for (const Case& c : cases) {
        const size_t before = backend_->SeenRequests().size();
        const int result = ::fallocate(fd, c.mode, c.offset, c.length);
        // errno is only read when the call failed.
        EXPECT_EQ(result == 0 ? 0 : errno, c.error) << c.mode << " at " << c.offset;
        const auto seen = backend_->SeenRequests();
        if (c.error != 0) {
            // A refused mode sends nothing to the backend.
            EXPECT_EQ(seen.size(), before) << c.mode;
            continue;
        }
        ASSERT_EQ(seen.size(), before + 1) << c.mode;
        EXPECT_EQ(seen.back().kind, Kind::Zero);
        EXPECT_EQ(seen.back().offset, uint64_t(c.offset));
        EXPECT_EQ(seen.back().length, c.reaching);
        // The zeroed range reads back from the backend as zero bytes.
        EXPECT_EQ(backend_->Bytes(size_t(c.offset), c.reaching), std::vector<std::byte>(c.reaching));
    }
    ::close(fd);
}

TEST_F(DiskExportTest, SequentialReadsAreReadAheadAndWritesAreSeenAtOnce) {
    constexpr size_t kPiece = 128 * 1024;
    const auto stored = Pattern(kDiskSize, 5);
    backend_->Fill(0, stored);
    int fd = OpenDisk("disk0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<std::byte> read(kPiece);
    // The second read begins where the first ended, so the export sees reads that follow each
    // other.
    ASSERT_EQ(::pread(fd, read.data(), kPiece, 0), static_cast<ssize_t>(kPiece));
    ASSERT_EQ(::pread(fd, read.data(), kPiece, kPiece), static_cast<ssize_t>(kPiece));
    // The rest of the disk is fetched ahead, behind the reads' backs.
    const auto fetchedToTheEnd = [&] {
        for (const auto& request : backend_->SeenRequests()) {
            if (request.offset + request.length == kDiskSize) return true;
        }
        return false;
    };
    // Polls for up to 400 times 5 ms, which is 2 s.
    for (int i = 0; i < 400 && !fetchedToTheEnd(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fetchedToTheEnd());

    // A write into what was fetched is what the next read returns.
    const auto written = Pattern(1000, 77);
    // The write covers 392716..393716, across the boundary of the third piece at 393216 and inside
    // a cell fetched ahead.
    ASSERT_EQ(::pwrite(fd, written.data(), written.size(), 3 * kPiece - 500), 1000);
    for (size_t at = 2 * kPiece; at < kDiskSize; at += kPiece) {
        ASSERT_EQ(::pread(fd, read.data(), kPiece, off_t(at)), static_cast<ssize_t>(kPiece));
        // The backend holds the write, so every read must match it and none may return bytes
        // fetched before it.
        EXPECT_EQ(read, backend_->Bytes(at, kPiece)) << at;
    }
    EXPECT_EQ(backend_->Bytes(3 * kPiece - 500, 1000), written);
    ::close(fd);
}

TEST_F(DiskExportTest, TheDiskEndAndSizeCannotBeCrossed) {
    int fd = OpenDisk("disk0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<std::byte> buffer(8192);
    // A read that crosses the end returns only the 100 bytes before it.
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), kDiskSize - 100), 100);
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), kDiskSize), 0);
    // A write at the end is refused with ENOSPC instead of growing the file.
    EXPECT_EQ(::pwrite(fd, buffer.data(), 512, kDiskSize), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Truncation is refused, and the size stays as it was.
    EXPECT_EQ(::ftruncate(fd, 0), -1);
    EXPECT_EQ(errno, EPERM);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), kDiskSize);
    ::close(fd);
    // Opening with O_TRUNC is refused like ftruncate, and unlinking leaves the file in place.
    EXPECT_EQ(OpenDisk("disk0", O_RDWR | O_TRUNC), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::unlink(export_.DiskPath("disk0").c_str()), -1);
    EXPECT_TRUE(std::filesystem::exists(export_.DiskPath("disk0")));
}

TEST_F(DiskExportTest, BackendFailuresBecomeTheirErrno) {
    const struct {
        DiskIoStatus status;
        int error;
    } cases[] = {{DiskIoStatus::Failed, EIO},
                 {DiskIoStatus::ReadOnly, EROFS},
                 {DiskIoStatus::Gone, ENXIO},
                 {DiskIoStatus::NoSpace, ENOSPC}};
    int fd = OpenDisk("disk0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<std::byte> buffer(512);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // While the backend fails with a status, reads, writes and flushes each report the errno
        // mapped from it.
        backend_->FailWith(c.status);
        EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), 0), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(::pwrite(fd, buffer.data(), buffer.size(), 0), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(::fsync(fd), -1);
        EXPECT_EQ(errno, c.error);
    }
    // With failures off, the same read succeeds again.
    backend_->FailWith(std::nullopt);
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), 0), 512);
    ::close(fd);
}

TEST_F(DiskExportTest, ReadOnlyDisksRefuseWriting) {
    ASSERT_FALSE(export_.AddDisk("readonly", 65536, true, std::make_shared<test::MemoryDiskBackend>(65536)));
    // The disk cannot even be opened for writing; reading it still works.
    EXPECT_EQ(OpenDisk("readonly", O_RDWR), -1);
    EXPECT_EQ(errno, EROFS);
    int fd = OpenDisk("readonly", O_RDONLY);
    ASSERT_GE(fd, 0);
    char byte = 0;
    EXPECT_EQ(::pread(fd, &byte, 1, 0), 1);
    ::close(fd);
}

// A backend that loses its requests: each must still end, with EIO.
class ForgetfulBackend : public DiskBackend {
public:
    // Each request is dropped and its completion is never called.
    void Read(uint64_t, uint32_t, DiskIoCompletion) override {}
    void Write(uint64_t, std::span<const std::byte>, DiskIoCompletion) override {}
    void Flush(DiskIoCompletion) override {}
};

TEST_F(DiskExportTest, ARequestTheBackendDropsFailsWithEio) {
    ASSERT_FALSE(export_.AddDisk("forgetful", 4096, false, std::make_shared<ForgetfulBackend>()));
    int fd = OpenDisk("forgetful", O_RDWR);
    ASSERT_GE(fd, 0);
    char byte = 0;
    // Both the read and the write end with EIO instead of hanging.
    EXPECT_EQ(::pread(fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(::pwrite(fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
}

TEST_F(DiskExportTest, RemovalFailsRequestsInFlightAndEveryLaterOne) {
    int fd = OpenDisk("disk0", O_RDWR);
    ASSERT_GE(fd, 0);
    // Held requests stay unanswered until AnswerHeld.
    backend_->Hold(true);
    const size_t before = backend_->SeenRequests().size();
    int read_error = 0;
    std::thread reader([&] {
        char byte = 0;
        read_error = ::pread(fd, &byte, 1, 0) < 0 ? errno : 0;
    });
    // Waiting until the reader's request reaches the backend makes sure it is in flight when the
    // disk is removed.
    backend_->WaitForRequests(before + 1);
    ASSERT_FALSE(export_.RemoveDisk("disk0"));
    reader.join();
    // The request in flight fails with ENXIO once the disk is removed.
    EXPECT_EQ(read_error, ENXIO);

    // The owner answering late changes nothing; the open handle stays dead,
    // also after a new disk of the same name arrives.
    backend_->AnswerHeld(DiskIoStatus::Success);
    backend_->Hold(false);
    // The same backend is added again under the same name.
    ASSERT_FALSE(export_.AddDisk("disk0", kDiskSize, false, backend_));
    char byte = 0;
    // The handle opened before removal still fails with ENXIO.
    EXPECT_EQ(::pread(fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, ENXIO);
    ::close(fd);
    fd = OpenDisk("disk0", O_RDWR);
    ASSERT_GE(fd, 0);
    // A new open reaches the new disk.
    EXPECT_EQ(::pread(fd, &byte, 1, 0), 1);
    ::close(fd);
}

TEST_F(DiskExportTest, BadDisksAreRefusedAndChangeNothing) {
    auto backend = std::make_shared<test::MemoryDiskBackend>(4096);
    const struct {
        std::string name;
        uint64_t size;
        bool with_backend;
        std::errc error;
    } cases[] = {
        {"", 4096, true, std::errc::invalid_argument},
        {".", 4096, true, std::errc::invalid_argument},
        {"..", 4096, true, std::errc::invalid_argument},
        {"a/b", 4096, true, std::errc::invalid_argument},
        {std::string("a\0b", 3), 4096, true, std::errc::invalid_argument},
        {std::string(256, 'x'), 4096, true, std::errc::invalid_argument},
        {"empty", 0, true, std::errc::invalid_argument},
        {"nobackend", 4096, false, std::errc::invalid_argument},
        {"disk0", 4096, true, std::errc::file_exists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(export_.AddDisk(c.name, c.size, false, c.with_backend ? backend : nullptr),
                  std::make_error_code(c.error));
    }
    // 255 characters are accepted, so the name limit lies between 255 and 256.
    EXPECT_TRUE(export_.AddDisk(std::string(255, 'x'), 4096, false, backend) == std::error_code());
    EXPECT_EQ(export_.RemoveDisk("unknown"), std::make_error_code(std::errc::no_such_file_or_directory));
    // A second Start on a running export is refused.
    EXPECT_EQ(export_.Start(DiskExport::DefaultFolder()),
              std::make_error_code(std::errc::connection_already_in_progress));
    // The folder holds only disk0 and the long name, so none of the refused cases left a file
    // behind.
    EXPECT_EQ(ListFolder(export_.Folder()), (std::set<std::string>{"disk0", std::string(255, 'x')}));
    struct stat st {};
    ASSERT_EQ(::stat(export_.DiskPath("disk0").c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), kDiskSize);
}

TEST_F(DiskExportTest, StopUnmountsTheFolderAndFailsOpenHandles) {
    int fd = OpenDisk("disk0", O_RDWR);
    ASSERT_GE(fd, 0);
    const auto folder = export_.Folder();
    export_.Stop();
    struct stat inside {
    }, parent{};
    ASSERT_EQ(::stat(folder.c_str(), &inside), 0);
    ASSERT_EQ(::stat(folder.parent_path().c_str(), &parent), 0);
    // The same device as the parent means the folder is no longer a mount point.
    EXPECT_EQ(inside.st_dev, parent.st_dev);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    char byte = 0;
    // A handle that was open before Stop fails afterwards.
    EXPECT_EQ(::pread(fd, &byte, 1, 0), -1);
    ::close(fd);
}

// The status of `pid` once it ended, within `seconds`; -1 while it runs.
int AwaitExit(pid_t pid, int seconds) {
    // Polls every 10 ms, seconds * 100 times.
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        // With WNOHANG, waitpid returns pid only once the child has ended.
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A process serving the folder is killed while a thread of its own waits on
// one of its disks (its request taken off the connection, held by the
// backend): that thread cannot end, and it keeps the process's descriptors,
// /dev/fuse among them. The watch aborts the connection all the same: the
// process ends, and a reader of the disk in another process gets an error.
// (The bounds find a hang; they do not measure.)
TEST(DiskExportWatchTest, AServerKilledWhileWaitingOnItsOwnDiskEndsAndFailsTheOtherWaiters) {
    if (auto missing = test::MissingForFuse(); !missing.empty()) GTEST_SKIP() << missing;
    test::ScopedStateRoot root;
    const std::filesystem::path folder = DiskExport::DefaultFolder(), disk = folder / "disk0";
    int ready[2];
    // The pipe carries one byte, which signals that the server is ready.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        auto backend = std::make_shared<test::MemoryDiskBackend>(kDiskSize);
        // Holding makes the server's own read stay unanswered.
        backend->Hold(true);
        DiskExport exported;
        // On a failure the child exits, closing its end of the pipe, so the parent's read returns
        // 0 and the test fails.
        if (exported.Start(folder) || exported.AddDisk("disk0", kDiskSize, false, backend)) ::_exit(1);
        // A detached thread of the server reads its own disk and blocks there.
        std::thread([&disk] {
            const int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
            char byte = 0;
            [[maybe_unused]] const ssize_t read = ::pread(fd, &byte, 1, 0);
        }).detach();
        // The server signals only after that read has reached the backend.
        backend->WaitForRequests(1);
        [[maybe_unused]] const ssize_t written = ::write(ready[1], "r", 1);
        // The server then waits until it is killed.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the server did not start";
    ::close(ready[0]);
    // Another process's reader of the disk, waiting too once the server is killed.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        const int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
        // Exit codes: 100 means the open failed, 1 means the read failed with an errno, 2 means it
        // failed without one, and 0 means it succeeded.
        if (fd < 0) ::_exit(100);
        [[maybe_unused]] const ssize_t written = ::write(ready[1], "r", 1);
        char read = 0;
        ::_exit(::pread(fd, &read, 1, 4096) < 0 ? (errno != 0 ? 1 : 2) : 0);
    }
    ::close(ready[1]);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the reader could not open the disk";
    ::close(ready[0]);

    ASSERT_EQ(::kill(server, SIGKILL), 0);
    // 30 s per process bounds a hang.
    const int served = AwaitExit(server, 30);
    const int read = AwaitExit(reader, 30);
    EXPECT_NE(served, -1) << "the killed server keeps its connection: it cannot end";
    EXPECT_NE(read, -1) << "the reader still waits";
    // A reader that is still running was already reported above; one that ended must have ended
    // with status 1.
    EXPECT_TRUE(read == -1 || (WIFEXITED(read) && WEXITSTATUS(read) == 1)) << "the reader got an error: " << read;
    // Nothing stays waiting on a test that failed; then the dead mount goes.
    ::umount2(folder.c_str(), MNT_FORCE);
    // Processes still running are reaped, so the test does not leave them behind.
    if (served == -1) ::waitpid(server, nullptr, 0);
    if (read == -1) ::waitpid(reader, nullptr, 0);
    ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace cv
