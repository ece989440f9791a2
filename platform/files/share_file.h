#pragma once
// Files opened with Windows share modes. A file opened without sharing writing
// cannot be opened for writing elsewhere: what keeps an image from being
// mounted twice or rewritten while mounted. The modes are kept as open file
// description locks (F_OFD_SETLK), which every one of our processes honours,
// whatever path (hard link, symbolic link) names the file.
//
// Results are Win32 error values: 0 success, 2 not found, 5 access denied,
// 32 sharing violation, 80 exists (create new), 87 bad argument, 38 end of file.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace cv::files {

// Access wanted.
enum Access : uint32_t {
    kRead = 1,
    kWrite = 2,
};

// What other opens of the same file may do (FILE_SHARE_* values).
enum Share : uint32_t {
    kShareNone = 0,
    kShareRead = 1,
    kShareWrite = 2,
    kShareDelete = 4,
};

// Creation dispositions (Windows values).
enum class Disposition : uint32_t {
    kCreateNew = 1,
    kCreateAlways = 2,
    kOpenExisting = 3,
    kOpenAlways = 4,
    kTruncateExisting = 5,
};

// Holds share mode `share` for `access` on fd, a file opened by other means
// (by name in a folder held open): until fd is closed, opens through File
// that conflict fail with 32, as this one does (32) while they are open.
uint32_t HoldShareMode(int fd, uint32_t access, uint32_t share);

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens a regular file or a block device (following symbolic links);
    // anything else is refused with 5. A conflict with another open of the
    // file fails with 32 before anything (truncation) is changed. A file
    // made anew gets `createMode` (less the umask).
    static uint32_t Open(const std::filesystem::path& path, uint32_t access, uint32_t share, Disposition disposition,
                         File& out, uint32_t createMode = 0644);
    // As Open, for a file the user names to be written (a header backup, a
    // new image): a symbolic link at the name is never followed, and an
    // existing file is used, and truncated, only when it is a regular file of
    // this process's user; otherwise 5 and nothing changes. So a link or a
    // file another user put at the name in a shared folder is never written.
    static uint32_t OpenOwnOutput(const std::filesystem::path& path, uint32_t access, uint32_t share,
                                  Disposition disposition, File& out, uint32_t createMode);
    // As Open of an existing file for reading and writing, unshared, for
    // work in place on a whole volume: a block device is opened O_EXCL, so
    // while a file system, swap, RAID or LVM holds it the open fails with
    // 170 (busy), and while this File lives none of them can take it. A
    // regular file (tests) is opened as Open does.
    static uint32_t OpenExclusive(const std::filesystem::path& path, File& out);

    // Reads or writes all bytes at a 64-bit offset. A read that reaches the end
    // of the file returns 0 with *done < size; done may be null.
    uint32_t ReadAt(uint64_t offset, void* data, size_t size, size_t* done) const;
    uint32_t WriteAt(uint64_t offset, const void* data, size_t size, size_t* done) const;
    uint32_t Size(uint64_t& size) const;
    uint32_t SetSize(uint64_t size) const;
    // The file's data and metadata on stable storage (fsync).
    uint32_t Flush() const;
    // The file's data and what is needed to read it back on stable storage
    // (fdatasync): what a flush of a disk kept in the file needs.
    uint32_t FlushData() const;
    void Close();

    // Lets ReadAt and WriteAt bypass the page cache where the file system
    // allows it (a file opened unbuffered): transfers whose offset, length and
    // buffer meet its direct I/O alignment go straight to the disk (for a
    // read, anything the cache still holds unwritten is written first by the
    // kernel); others go through the cache as before. False when the file
    // system offers none. Call it with the credentials that opened the file:
    // the file is opened a second time, with the same access.
    bool UseDirectIo();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint32_t access() const { return access_; }

private:
    enum class OpenKind { kPlain, kOwnOutput, kExclusive };
    static uint32_t OpenChecked(const std::filesystem::path& path, uint32_t access, uint32_t share,
                                Disposition disposition, File& out, uint32_t createMode, OpenKind kind);
    bool DirectFits(uint64_t offset, const void* data, size_t size) const;

    int fd_ = -1;
    uint32_t access_ = 0;
    int direct_fd_ = -1;  // the same file opened with O_DIRECT, or -1
    uint32_t direct_memory_align_ = 0;
    uint32_t direct_offset_align_ = 0;
};

}  // namespace cv::files
