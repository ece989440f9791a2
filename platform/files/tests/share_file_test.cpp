/*
 * Drives File from share_file.h against a fresh temporary folder for each test. SetUp makes an
 * 8-byte file that several tests measure against. OpenInChild forks so that a second open runs in
 * another process, and that open's Win32 result comes back as the child's exit status. The cases
 * cover share-mode conflicts, links, refused output names, large offsets, argument checks, the
 * swappable file-call layer and direct I/O; the direct I/O test is skipped where the file system
 * lacks it.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <vector>

#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "platform/files/share_file.h"

namespace cv::files {
namespace {

namespace fs = std::filesystem;

class ShareFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer that
        // pattern.data() gives.
        std::string pattern = (fs::temp_directory_path() / "cvfiles.XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        path_ = dir_ / "image.cvd";
        // `file` closes when SetUp returns, which drops its share locks, so each test starts with
        // no open on the file; the 8 bytes written here are what the later size checks expect.
        File file;
        ASSERT_EQ(File::Open(path_, kRead | kWrite, kShareNone, Disposition::kCreateNew, file), win32::kSuccess);
        ASSERT_EQ(file.WriteAt(0, "contents", 8, nullptr), win32::kSuccess);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the open in a child process, so the locks meet across processes as
    // they do between the service and the tools; returns its result.
    static uint32_t OpenInChild(const fs::path& path, uint32_t access, uint32_t share,
                                Disposition disposition = Disposition::kOpenExisting) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // _exit skips the atexit handlers and gtest state the child inherited, so nothing runs
            // twice; the child's descriptor and its locks go away with the process.
            File file;
            ::_exit(int(File::Open(path, access, share, disposition, file)));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The exit status keeps only the low 8 bits of the code given to _exit, which is enough
        // for the codes compared here, such as 32; 0xFFFF marks a child that ended by a signal and
        // matches no expected code.
        return WIFEXITED(status) ? uint32_t(WEXITSTATUS(status)) : 0xFFFF;
    }

    fs::path dir_;
    fs::path path_;
};

struct ShareCase {
    uint32_t firstAccess, firstShare, secondAccess, secondShare, expected;
};

TEST_F(ShareFile, SecondOpenFollowsWindowsShareRules) {
    const uint32_t rw = kRead | kWrite;
    const uint32_t shareAll = kShareRead | kShareWrite;
    // Traced for the third row: the first open holds the writes byte; the second shares only
    // reading, so it takes the refuses-writers byte, finds the writes byte held elsewhere, and
    // fails with 32.
    const ShareCase cases[] = {
        {kRead, kShareRead, kRead, kShareRead, win32::kSuccess},         // two readers share
        {rw, kShareRead, rw, kShareRead, win32::kSharingViolation},      // a mounted image is not opened twice
        {rw, kShareRead, kRead, kShareRead, win32::kSharingViolation},   // reader must share the writer
        {rw, kShareRead, kRead, shareAll, win32::kSuccess},              // reading a mounted image's header
        {kRead, kShareRead, rw, shareAll, win32::kSharingViolation},     // reader refuses writers
        {kRead, shareAll, rw, shareAll, win32::kSuccess},                // everyone shares everything
        {rw, shareAll, rw, kShareRead, win32::kSharingViolation},        // new writer refuses the old one
        {kRead, kShareNone, kRead, shareAll, win32::kSharingViolation},  // exclusive reader
    };
    // `first` is destroyed at the end of each iteration, so every row starts from no open at all;
    // the streamed message names the masks of a failing row.
    for (const auto& c : cases) {
        File first;
        ASSERT_EQ(File::Open(path_, c.firstAccess, c.firstShare, Disposition::kOpenExisting, first), win32::kSuccess);
        EXPECT_EQ(OpenInChild(path_, c.secondAccess, c.secondShare), c.expected)
            << "first " << c.firstAccess << "/" << c.firstShare << " second " << c.secondAccess << "/" << c.secondShare;
    }
}

TEST_F(ShareFile, ConflictIsSeenThroughHardAndSymbolicLinks) {
    // Both names reach the same inode, and the byte-range locks belong to the file rather than to
    // a name, so opening through either link meets the writer's locks.
    fs::create_hard_link(path_, dir_ / "hard");
    fs::create_symlink(path_, dir_ / "soft");
    File writer;
    ASSERT_EQ(File::Open(path_, kRead | kWrite, kShareRead, Disposition::kOpenExisting, writer), win32::kSuccess);
    for (const char* name : {"hard", "soft"}) {
        EXPECT_EQ(OpenInChild(dir_ / name, kRead | kWrite, kShareRead), win32::kSharingViolation) << name;
    }
    // Closing the writer drops its locks, and the same open through the symbolic link then
    // succeeds, which shows the refusals came from the locks and not from the link.
    writer.Close();
    EXPECT_EQ(OpenInChild(dir_ / "soft", kRead | kWrite, kShareRead), win32::kSuccess);
}

TEST_F(ShareFile, RefusedCreateAlwaysLeavesTheContentsAlone) {
    File reader;
    ASSERT_EQ(File::Open(path_, kRead, kShareRead, Disposition::kOpenExisting, reader), win32::kSuccess);
    // The reader shares only reading, so a writer is refused. The size staying at 8 shows that
    // kCreateAlways did not truncate the file before the share check.
    EXPECT_EQ(OpenInChild(path_, kRead | kWrite, kShareRead, Disposition::kCreateAlways), win32::kSharingViolation);
    uint64_t size = 0;
    ASSERT_EQ(reader.Size(size), win32::kSuccess);
    EXPECT_EQ(size, 8u);
}

// A file the user names for output, in a folder others may write: what lies
// at the name decides; a link is never followed, and only a regular file of
// the user's own is used and truncated.
TEST_F(ShareFile, OwnOutputNeverFollowsALinkNorWritesAnotherUsersFile) {
    const fs::path own = dir_ / "own.txt";
    const struct {
        const char* what;
        std::function<void(const fs::path& name)> lay;
        uint32_t expected;
        bool needsRoot;
    } rows[] = {
        {"nothing", [](const fs::path&) {}, win32::kSuccess, false},
        {"the user's own file", [](const fs::path& name) { fs::copy_file(name.parent_path() / "own.txt", name); },
         win32::kSuccess, false},
        {"a link to the user's own file", [&](const fs::path& name) { fs::create_symlink(own, name); },
         win32::kAccessDenied, false},
        {"a dangling link", [&](const fs::path& name) { fs::create_symlink(dir_ / "made-through-a-link", name); },
         win32::kAccessDenied, false},
        {"another user's file",
         [](const fs::path& name) {
             fs::copy_file(name.parent_path() / "own.txt", name);
             ASSERT_EQ(::chown(name.c_str(), 4343, 4343), 0);
         },
         win32::kAccessDenied, true},
        {"a folder", [](const fs::path& name) { fs::create_directory(name); }, win32::kAccessDenied, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Giving a file to another owner needs root, so that row is skipped for other users.
        if (row.needsRoot && ::geteuid() != 0) continue;
        File ownFile;
        // Rewritten with 3 bytes before every row, so the check that it still holds 3 starts each
        // time from a known value.
        ASSERT_EQ(File::Open(own, kWrite, kShareNone, Disposition::kCreateAlways, ownFile), win32::kSuccess);
        ASSERT_EQ(ownFile.WriteAt(0, "own", 3, nullptr), win32::kSuccess);
        ownFile.Close();
        const fs::path name = dir_ / "output";
        row.lay(name);
        // symlink_status does not follow a link, so `before` records what lies at the name itself,
        // a link included.
        const auto before = fs::symlink_status(name).type();
        File file;
        EXPECT_EQ(File::OpenOwnOutput(name, kRead | kWrite, kShareNone, Disposition::kCreateAlways, file, 0600),
                  row.expected);
        // Starts at 1 so that a Size call which left it unset could not pass the check for 0.
        uint64_t size = 1;
        if (row.expected == win32::kSuccess) {
            EXPECT_EQ(file.Size(size), win32::kSuccess);
            EXPECT_EQ(size, 0u);
        } else {
            // A refused open leaves the name exactly as laid, neither replaced nor removed.
            EXPECT_EQ(fs::symlink_status(name).type(), before);
        }
        // Own still holding 3 bytes means nothing was written through the link to it; the missing
        // made-through-a-link means the dangling link did not create its target.
        EXPECT_EQ(fs::file_size(own), 3u);
        EXPECT_FALSE(fs::exists(dir_ / "made-through-a-link"));
        file.Close();
        // remove_all removes a link itself and not its target, which clears the name for the next
        // row.
        fs::remove_all(name);
    }
}

TEST_F(ShareFile, SecondOpenInTheSameProcessAlsoConflicts) {
    File first, second;
    // The share bytes use open-file-description locks, which conflict between two opens in one
    // process, where classic per-process POSIX locks would not; the refused open leaves `second`
    // closed.
    ASSERT_EQ(File::Open(path_, kRead | kWrite, kShareRead, Disposition::kOpenExisting, first), win32::kSuccess);
    EXPECT_EQ(File::Open(path_, kRead | kWrite, kShareRead, Disposition::kOpenExisting, second),
              win32::kSharingViolation);
    EXPECT_FALSE(second.is_open());
}

TEST_F(ShareFile, ReadsAndWritesAtLargeOffsets) {
    File file;
    ASSERT_EQ(File::Open(path_, kRead | kWrite, kShareNone, Disposition::kOpenExisting, file), win32::kSuccess);
    const uint64_t far = 5ull << 30;  // beyond 32 bits: a sparse 5 GiB file
    ASSERT_EQ(file.WriteAt(far, "tail", 4, nullptr), win32::kSuccess);
    uint64_t size = 0;
    ASSERT_EQ(file.Size(size), win32::kSuccess);
    // far + 4 is 5368709124: writing the tail extended the file across the unwritten gap.
    EXPECT_EQ(size, far + 4);
    char tail[8] = {};
    size_t done = 0;
    EXPECT_EQ(file.ReadAt(far, tail, sizeof tail, &done), win32::kSuccess);
    EXPECT_EQ(done, 4u);  // short at the end of the file
    EXPECT_EQ(std::string(tail, done), "tail");
    // Shrinking to 8 drops both the tail and the gap, leaving the original contents.
    ASSERT_EQ(file.SetSize(8), win32::kSuccess);
    EXPECT_EQ(file.Flush(), win32::kSuccess);
    ASSERT_EQ(file.Size(size), win32::kSuccess);
    EXPECT_EQ(size, 8u);
}

TEST_F(ShareFile, BadRequestsAreRefused) {
    File file;
    EXPECT_EQ(File::Open(dir_ / "missing", kRead, kShareRead, Disposition::kOpenExisting, file), win32::kFileNotFound);
    EXPECT_EQ(File::Open(path_, kRead, kShareRead, Disposition::kCreateNew, file), win32::kFileExists);
    // A folder, a FIFO and a character device are each refused with kAccessDenied; none of them is
    // a regular file.
    EXPECT_EQ(File::Open(dir_, kRead, kShareRead, Disposition::kOpenExisting, file), win32::kAccessDenied);
    // Neither a FIFO (whose open would wait for a writer) nor a character device.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(File::Open(dir_ / "fifo", kRead, kShareRead, Disposition::kOpenExisting, file), win32::kAccessDenied);
    EXPECT_EQ(File::Open("/dev/zero", kRead, kShareRead, Disposition::kOpenExisting, file), win32::kAccessDenied);
    // An access mask of 0, kTruncateExisting on a read-only open, and a disposition value outside
    // the enumeration are each refused as invalid parameters.
    EXPECT_EQ(File::Open(path_, 0, kShareRead, Disposition::kOpenExisting, file), win32::kInvalidParameter);
    EXPECT_EQ(File::Open(path_, kRead, kShareRead, Disposition::kTruncateExisting, file), win32::kInvalidParameter);
    EXPECT_EQ(File::Open(path_, kRead, kShareRead, Disposition(9), file), win32::kInvalidParameter);

    ASSERT_EQ(File::Open(path_, kRead, kShareRead, Disposition::kOpenExisting, file), win32::kSuccess);
    // The file was opened for reading only, so writing and resizing are refused.
    EXPECT_EQ(file.WriteAt(0, "x", 1, nullptr), win32::kAccessDenied);
    EXPECT_EQ(file.SetSize(0), win32::kAccessDenied);
    char byte = 0;
    // UINT64_MAX as an offset is refused as a parameter rather than read at.
    EXPECT_EQ(file.ReadAt(UINT64_MAX, &byte, 1, nullptr), win32::kInvalidParameter);
    file.Close();
    // After Close, the same object answers kInvalidHandle.
    EXPECT_EQ(file.ReadAt(0, &byte, 1, nullptr), win32::kInvalidHandle);
}

// A layer over the system's calls that counts the syncs and fails writes as a
// full disk does.
struct CountingCalls {
    // Static so that the lambdas in kCalls, which capture nothing, can reach them; the counters
    // are shared by every use of the layer in this process.
    static inline int datasyncs = 0, syncs = 0;
    static inline bool full = false;
    // The lambdas stand in turn for pread, pwrite, fdatasync and fsync, each forwarding to
    // SystemFileCalls(), so only the counting and the full disk differ from the system's calls.
    static constexpr FileCalls kCalls{
        [](int fd, void* data, size_t size, off_t offset) { return SystemFileCalls().pread(fd, data, size, offset); },
        [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
            // With `full` set, a write fails as a full disk does, returning -1 with ENOSPC, which
            // the test expects to see as kDiskFull.
            if (!full) return SystemFileCalls().pwrite(fd, data, size, offset);
            errno = ENOSPC;
            return -1;
        },
        [](int fd) {
            ++datasyncs;
            return SystemFileCalls().fdatasync(fd);
        },
        [](int fd) {
            ++syncs;
            return SystemFileCalls().fsync(fd);
        },
    };
};

TEST_F(ShareFile, StorageCallsGoThroughTheLayerInPlace) {
    File file;
    ASSERT_EQ(File::Open(path_, kRead | kWrite, kShareNone, Disposition::kOpenExisting, file), win32::kSuccess);
    {
        // The layer is installed after the file was opened, and the open file still goes through
        // it.
        ScopedFileCalls layer(CountingCalls::kCalls);
        EXPECT_EQ(file.FlushData(), win32::kSuccess);
        EXPECT_EQ(file.Flush(), win32::kSuccess);
        // One call each shows that FlushData reached fdatasync and Flush reached fsync.
        EXPECT_EQ(CountingCalls::datasyncs, 1);
        EXPECT_EQ(CountingCalls::syncs, 1);
        CountingCalls::full = true;
        // `done` starts at 1 so that the check sees the failing write set it to 0.
        size_t done = 1;
        EXPECT_EQ(file.WriteAt(0, "x", 1, &done), win32::kDiskFull);
        EXPECT_EQ(done, 0u);
    }
    // With `layer` gone the system's calls are back: the write succeeds, and the datasync count
    // stays at 1.
    EXPECT_EQ(file.WriteAt(0, "x", 1, nullptr), win32::kSuccess);  // the system's calls again
    EXPECT_EQ(file.FlushData(), win32::kSuccess);
    EXPECT_EQ(CountingCalls::datasyncs, 1);
}

// Pages of [offset, offset + size) the page cache holds.
size_t CachedPages(int fd, uint64_t offset, size_t size) {
    // mmap needs a page-aligned offset; the callers here pass multiples of 4096.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, off_t(offset));
    if (map == MAP_FAILED) return SIZE_MAX;
    // mincore gives one byte per page, with bit 0 meaning resident; rounding up makes 8192 bytes
    // give 2 entries and 100 bytes give 1. SIZE_MAX stands for unknown.
    std::vector<unsigned char> resident((size + 4095) / 4096);
    const bool known = ::mincore(map, size, resident.data()) == 0;
    ::munmap(map, size);
    return known ? size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }))
                 : SIZE_MAX;
}

TEST_F(ShareFile, DirectTransfersBypassTheCacheAndSeeEverythingWritten) {
    File file;
    ASSERT_EQ(File::Open(path_, kRead | kWrite, kShareNone, Disposition::kOpenExisting, file), win32::kSuccess);
    // UseDirectIo returns false where the file system refuses direct I/O, and the test is then
    // skipped rather than failed.
    if (!file.UseDirectIo()) GTEST_SKIP() << "the file system under " << dir_ << " offers no direct I/O";
    // 4 * 4096 + 100 is 16484.
    constexpr size_t kLength = 4 * 4096 + 100;  // what the file ends up holding
    std::vector<uint8_t> buffer(6 * 4096);
    // Rounds the start up to the next 4096 boundary, so an address of 0x1001 becomes 0x2000;
    // losing at most 4095 bytes of the 6 pages still leaves room for kLength.
    auto* pattern = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer.data()) + 4095) & ~uintptr_t{4095});
    for (size_t i = 0; i < kLength; ++i) pattern[i] = uint8_t(i * 13 + 1);

    // An aligned write goes past the cache; those off any alignment through it
    // (the last one ends the file off any alignment).
    ASSERT_EQ(file.WriteAt(0, pattern, 2 * 4096, nullptr), win32::kSuccess);
    // No page of the aligned write is cached, which shows it went around the cache.
    EXPECT_EQ(CachedPages(file.fd(), 0, 2 * 4096), 0u);
    // The tail of 8285 bytes (16484 - 8199) starting at 8199 is written before the 7 bytes at 8192
    // that close the gap; both are unaligned, and the check after them finds cached pages.
    ASSERT_EQ(file.WriteAt(2 * 4096 + 7, pattern + 2 * 4096 + 7, kLength - 2 * 4096 - 7, nullptr), win32::kSuccess);
    ASSERT_EQ(file.WriteAt(2 * 4096, pattern + 2 * 4096, 7, nullptr), win32::kSuccess);
    EXPECT_GT(CachedPages(file.fd(), 2 * 4096, 2 * 4096), 0u);

    struct Case {
        uint64_t offset;
        size_t size;
    };
    // Aligned, across the end of the file, and not aligned at all.
    for (const Case c : {Case{0, 8192}, Case{8192, 8192}, Case{4096, 4096}, Case{7, 5000}, Case{16384, 4096}}) {
        // One extra page lets the aligned target still hold c.size bytes.
        std::vector<uint8_t> read(c.size + 4096);
        auto* target = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(read.data()) + 4095) & ~uintptr_t{4095});
        size_t done = 0;
        ASSERT_EQ(file.ReadAt(c.offset, target, c.size, &done), win32::kSuccess) << c.offset;
        // {16384, 4096} reads only 100 bytes, min(4096, 16484 - 16384); each of the other cases
        // ends inside the file.
        ASSERT_EQ(done, std::min<size_t>(c.size, kLength - c.offset)) << c.offset;
        // Matching the pattern at the same offset shows that reads see both the direct and the
        // cached writes.
        EXPECT_TRUE(std::equal(target, target + done, pattern + c.offset)) << c.offset;
    }
}

}  // namespace
}  // namespace cv::files
