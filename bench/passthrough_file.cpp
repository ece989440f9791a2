#include "bench/passthrough_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/diskexport/fuse_disk_operations.h"
#include "tests/system/child_process.h"

namespace cv::bench {
namespace {

constexpr fuse_ino_t kDiskInode = 2;
// The disk road's transfer size and requests in flight (a loop device's
// asynchronous direct I/O arrives as background requests), so that the floor
// differs from the road only by what the road does with each transfer.
constexpr size_t kTransfer = cv::diskexport_detail::kMaxTransfer;
constexpr unsigned kMaxBackground = cv::diskexport_detail::kMaxBackground;
// libfuse starts threads as requests wait, up to one per request of a queue of 16.
constexpr unsigned kThreads = 16;
// Unbuffered transfers need offsets, sizes and memory aligned to the
// backing disk's sectors; 4 KiB suits every disk.
constexpr size_t kAlignment = 4096;

struct Backing {
    int direct = -1;    // O_DIRECT, or the buffered one where the file system has none
    int buffered = -1;  // for transfers that are not aligned
    uint64_t size = 0;

    int For(off_t offset, size_t size) const { return (uint64_t(offset) | size) % kAlignment == 0 ? direct : buffered; }
};

Backing& Served(fuse_req_t req) { return *static_cast<Backing*>(fuse_req_userdata(req)); }

// One aligned transfer buffer per libfuse thread.
uint8_t* ThreadBuffer() {
    thread_local std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(std::aligned_alloc(kAlignment, kTransfer)), &std::free);
    return buffer.get();
}

struct stat Attributes(fuse_ino_t ino, uint64_t size) {
    struct stat st {};
    st.st_ino = ino;
    st.st_nlink = 1;
    if (ino == FUSE_ROOT_ID) {
        st.st_mode = S_IFDIR | 0700;
    } else {
        st.st_mode = S_IFREG | 0600;
        st.st_size = off_t(size);
        st.st_blocks = blkcnt_t(size / 512);
    }
    return st;
}

void Init(void*, fuse_conn_info* conn) {
    conn->max_write = kTransfer;
    conn->max_read = kTransfer;
    conn->max_background = kMaxBackground;
    conn->congestion_threshold = kMaxBackground * 3 / 4;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID || std::strcmp(name, "disk") != 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = kDiskInode;
    entry.generation = 1;
    entry.attr = Attributes(kDiskInode, Served(req).size);
    fuse_reply_entry(req, &entry);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st = Attributes(ino, Served(req).size);
    fuse_reply_attr(req, &st, 0);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if (ino != kDiskInode) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    fi->direct_io = 1;
    fuse_reply_open(req, fi);
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info*) {
    size = std::min(size, kTransfer);
    uint8_t* buffer = ThreadBuffer();
    const ssize_t got = ::pread(Served(req).For(off, size), buffer, size, off);
    if (got < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_buf(req, reinterpret_cast<const char*>(buffer), size_t(got));
}

void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t off, fuse_file_info*) {
    const Backing& backing = Served(req);
    // The file keeps its size: nothing is written past its end.
    if (size > kTransfer || off < 0 || uint64_t(off) + size > backing.size) {
        fuse_reply_err(req, size > kTransfer ? EINVAL : ENOSPC);
        return;
    }
    // libfuse's buffer is not aligned for an unbuffered write.
    uint8_t* buffer = ThreadBuffer();
    std::memcpy(buffer, data, size);
    const ssize_t written = ::pwrite(backing.For(off, size), buffer, size, off);
    if (written < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_write(req, size_t(written));
}

void Fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info*) {
    fuse_reply_err(req, ::fdatasync(Served(req).direct) == 0 ? 0 : errno);
}

void Close(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops ops{};
    ops.init = Init;
    ops.lookup = Lookup;
    ops.getattr = GetAttr;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.fsync = Fsync;
    ops.flush = Close;
    ops.release = Close;
    return ops;
}

// The child: mounts, tells the parent through `ready` ('r', or 'e' and the
// reason), serves until the folder is unmounted.
[[noreturn]] void Serve(const std::filesystem::path& folder, const std::filesystem::path& backingPath, int ready) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto fail = [ready](const std::string& why) {
        const std::string message = "e" + why;
        [[maybe_unused]] ssize_t sent = ::write(ready, message.data(), message.size());
        ::_exit(1);
    };
    Backing backing;
    backing.buffered = ::open(backingPath.c_str(), O_RDWR | O_CLOEXEC);
    backing.direct = ::open(backingPath.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (backing.direct < 0) backing.direct = backing.buffered;
    struct stat st {};
    if (backing.buffered < 0 || ::fstat(backing.buffered, &st) != 0) {
        fail("cannot open " + backingPath.string() + ": " + std::strerror(errno));
    }
    backing.size = uint64_t(st.st_size);
    const std::string options = "fsname=cryvane-floor,subtype=floor,max_read=" + std::to_string(kTransfer);
    const char* argv[] = {"floor", "-o", options.c_str()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    const fuse_lowlevel_ops ops = Operations();
    fuse_session* session = fuse_session_new(&args, &ops, sizeof(ops), &backing);
    fuse_opt_free_args(&args);
    if (session == nullptr || fuse_session_mount(session, folder.c_str()) != 0) {
        fail("cannot mount a FUSE folder on " + folder.string());
    }
    [[maybe_unused]] ssize_t sent = ::write(ready, "r", 1);
    ::close(ready);
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, kThreads);
    fuse_loop_cfg_set_idle_threads(config, kThreads);
    const int result = fuse_session_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    ::_exit(result == 0 ? 0 : 1);
}

}  // namespace

PassthroughFile::PassthroughFile(const std::filesystem::path& folder, const std::filesystem::path& backing)
    : folder_(folder) {
    std::filesystem::create_directories(folder);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        Serve(folder, backing, ends[1]);
    }
    ::close(ends[1]);
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        ::close(ends[0]);
        return;
    }
    char reply[512] = {};
    const ssize_t got = ::read(ends[0], reply, sizeof(reply) - 1);
    ::close(ends[0]);
    if (got > 0 && reply[0] == 'r') {
        pid_ = pid;
        return;
    }
    error_ = got > 1 ? std::string(reply + 1) : "the FUSE server ended at its start";
    ::waitpid(pid, nullptr, 0);
}

PassthroughFile::~PassthroughFile() {
    if (pid_ <= 0) return;
    // The kernel ends the session once the folder's file system is gone.
    ::umount2(folder_.c_str(), MNT_DETACH);
    if (!cv::system_test::AwaitEnd(pid_, 30)) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace cv::bench
