#include "platform/diskexport/fuse_disk_operations.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/diskexport/disk_table.h"
#include "platform/diskexport/session_workers.h"

namespace cv::diskexport_detail {
namespace {

DiskTable& Table(fuse_req_t req) { return *static_cast<DiskTable*>(fuse_req_userdata(req)); }

struct stat RootAttributes() {
    struct stat st {};
    st.st_ino = FUSE_ROOT_ID;
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    return st;
}

// Owner-only: the files carry a whole disk's plaintext.
struct stat DiskAttributes(const ExportedDisk& disk) {
    struct stat st {};
    st.st_ino = disk.Inode();
    st.st_mode = S_IFREG | (disk.ReadOnly() ? 0400 : 0600);
    st.st_nlink = 1;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    st.st_size = static_cast<off_t>(disk.Size());
    st.st_blksize = 4096;
    st.st_blocks = static_cast<blkcnt_t>((disk.Size() + 511) / 512);
    return st;
}

void Init(void*, fuse_conn_info* conn) {
    conn->max_write = kMaxTransfer;
    conn->max_read = kMaxTransfer;
    // Asynchronous direct I/O (a loop device's) goes out as background
    // requests; the kernel's default of 12 in flight would starve the service.
    conn->max_background = kMaxBackground;
    conn->congestion_threshold = kMaxBackground * 3 / 4;
    // The driver must see every write: no write-back caching in the kernel.
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    auto disk = parent == FUSE_ROOT_ID ? Table(req).FindByName(name) : nullptr;
    if (!disk) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    // Zero timeouts: a removed disk disappears at once, and sizes never go stale.
    fuse_entry_param entry{};
    entry.ino = disk->Inode();
    entry.generation = 1;
    entry.attr = DiskAttributes(*disk);
    fuse_reply_entry(req, &entry);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (ino == FUSE_ROOT_ID) {
        struct stat st = RootAttributes();
        fuse_reply_attr(req, &st, 0);
        return;
    }
    auto disk = Table(req).FindByInode(ino);
    if (!disk) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st = DiskAttributes(*disk);
    fuse_reply_attr(req, &st, 0);
}

// Only time stamps may be "changed" (and are ignored): a disk's size, owner and
// mode are fixed, so truncation never destroys a disk.
void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
    constexpr int kTimes = FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW |
                           FUSE_SET_ATTR_MTIME_NOW | FUSE_SET_ATTR_CTIME;
    auto disk = Table(req).FindByInode(ino);
    if (!disk) {
        fuse_reply_err(req, ino == FUSE_ROOT_ID ? EPERM : ENOENT);
        return;
    }
    const bool same_size = (to_set & FUSE_SET_ATTR_SIZE) == 0 || static_cast<uint64_t>(attr->st_size) == disk->Size();
    if ((to_set & ~(kTimes | FUSE_SET_ATTR_SIZE)) != 0 || !same_size) {
        fuse_reply_err(req, EPERM);
        return;
    }
    struct stat st = DiskAttributes(*disk);
    fuse_reply_attr(req, &st, 0);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    auto disk = Table(req).FindByInode(ino);
    if (!disk) {
        fuse_reply_err(req, ino == FUSE_ROOT_ID ? EISDIR : ENXIO);
        return;
    }
    if (disk->ReadOnly() && (fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    // libfuse asks the kernel to pass O_TRUNC to us; a disk is never truncated.
    if ((fi->flags & O_TRUNC) != 0) {
        fuse_reply_err(req, EPERM);
        return;
    }
    // The page cache would hide writes from the driver and serve stale data.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    fuse_reply_open(req, fi);
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
    auto disk = Table(req).FindByInode(ino);
    if (!disk) {
        fuse_reply_err(req, ENXIO);
        return;
    }
    if (off < 0 || size > kMaxTransfer) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const auto offset = static_cast<uint64_t>(off);
    if (offset >= disk->Size() || size == 0) {
        fuse_reply_buf(req, nullptr, 0);
        return;
    }
    const size_t length = static_cast<size_t>(std::min<uint64_t>(size, disk->Size() - offset));
    disk->Submit(req, RequestKind::Read, offset, DataBuffer(length));
}

void Write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off, fuse_file_info*) {
    auto disk = Table(req).FindByInode(ino);
    if (!disk) {
        fuse_reply_err(req, ENXIO);
        return;
    }
    if (disk->ReadOnly()) {
        fuse_reply_err(req, EROFS);
        return;
    }
    if (off < 0 || size > kMaxTransfer) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const auto offset = static_cast<uint64_t>(off);
    if (offset >= disk->Size()) {
        fuse_reply_err(req, ENOSPC);
        return;
    }
    // A write across the end is cut short there; the caller's retry of the rest
    // then gets ENOSPC. The write keeps the buffer libfuse read it into, which
    // libfuse would reuse once we return, so its data is not copied.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(size, disk->Size() - offset));
    const std::span<const std::byte> data(reinterpret_cast<const std::byte*>(buf), length);
    disk->SubmitWrite(req, offset, TakeReceivedFrame(buf), data);
}

// A discard (PUNCH_HOLE) or a zeroing (ZERO_RANGE) of a range of the disk:
// both leave it reading as zeros. The disk's size never changes, so the part
// past its end is left out; allocating (mode 0) means nothing for a disk.
// Never ENOSYS, which would turn fallocate off for every disk of the folder.
void Fallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t off, off_t length, fuse_file_info*) {
    auto disk = Table(req).FindByInode(ino);
    if (!disk) {
        fuse_reply_err(req, ENXIO);
        return;
    }
    const bool punch = mode == (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE);
    const bool zero = (mode & ~FALLOC_FL_KEEP_SIZE) == FALLOC_FL_ZERO_RANGE;
    if (!punch && !zero) {
        fuse_reply_err(req, EOPNOTSUPP);
        return;
    }
    if (disk->ReadOnly()) {
        fuse_reply_err(req, EROFS);
        return;
    }
    if (off < 0 || length <= 0) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const auto offset = static_cast<uint64_t>(off);
    if (offset >= disk->Size()) {
        fuse_reply_err(req, 0);
        return;
    }
    disk->SubmitZero(req, offset, std::min<uint64_t>(static_cast<uint64_t>(length), disk->Size() - offset));
}

void Fsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
    auto disk = Table(req).FindByInode(ino);
    if (!disk) {
        fuse_reply_err(req, ENXIO);
        return;
    }
    disk->Submit(req, RequestKind::Flush, 0, {});
}

// Closing a handle flushes nothing: the driver flushes on fsync (and syncfs).
void Close(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    struct Entry {
        std::string name;
        struct stat st;
    };
    std::vector<Entry> entries{{".", RootAttributes()}, {"..", RootAttributes()}};
    for (const auto& disk : Table(req).List()) {
        entries.push_back({disk->Name(), DiskAttributes(*disk)});
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    // The offset of an entry is its index + 1, so a listing resumes where it stopped.
    for (size_t i = static_cast<size_t>(std::max<off_t>(off, 0)); i < entries.size(); ++i) {
        const size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].name.c_str(),
                                                &entries[i].st, static_cast<off_t>(i + 1));
        if (needed > size - used) {
            break;
        }
        used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

fuse_lowlevel_ops MakeOperations() {
    fuse_lowlevel_ops ops{};
    ops.init = Init;
    ops.lookup = Lookup;
    ops.getattr = GetAttr;
    ops.setattr = SetAttr;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Close;
    ops.release = Close;
    ops.fsync = Fsync;
    ops.fallocate = Fallocate;
    ops.readdir = ReadDir;
    return ops;
}

}  // namespace

const fuse_lowlevel_ops& DiskFileOperations() {
    static const fuse_lowlevel_ops ops = MakeOperations();
    return ops;
}

}  // namespace cv::diskexport_detail
