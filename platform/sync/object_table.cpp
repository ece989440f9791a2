#include "platform/sync/object_table.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"

namespace cv::sync::detail {

namespace {

constexpr uint64_t kMagic = 0x5442544A424F5643ULL;  // "CVOBJTBT"
constexpr uint32_t kVersion = 2;

bool InitLayout(TableLayout* layout) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const bool ok = pthread_mutex_init(&layout->lock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    layout->version = kVersion;
    layout->nextGeneration = 1;
    // The magic goes last: a process finding it may use the table at once.
    std::atomic_ref<uint64_t>(layout->magic).store(kMagic, std::memory_order_release);
    return ok;
}

// Only the user's own regular file with no other name is their table; the
// umask must not have opened it to others.
uint32_t CheckOwnFile(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        return win32::kAccessDenied;
    }
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    return win32::kSuccess;
}

// flock serialises first-time set-up between processes, for a bounded time.
bool LockSetUp(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockBoundMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A table file is empty (new), or of the table's size holding either no
// table yet (its maker ended before setting it up) or one of this layout.
enum class Contents { kReady, kBlank, kDamaged };

Contents Inspect(TableLayout& layout) {
    const uint64_t magic = std::atomic_ref<uint64_t>(layout.magic).load(std::memory_order_acquire);
    if (magic == 0) {
        return Contents::kBlank;
    }
    return magic == kMagic && layout.version == kVersion ? Contents::kReady : Contents::kDamaged;
}

// Under the set-up lock: the mapped table of a file of that size, made on
// first use; null with error set when the file holds something else.
TableLayout* MapTable(int fd, off_t size, uint32_t& error) {
    if (size != 0 && static_cast<size_t>(size) != sizeof(TableLayout)) {
        error = win32::kFileCorrupt;
        return nullptr;
    }
    if (size == 0 && ::ftruncate(fd, sizeof(TableLayout)) != 0) {
        error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    void* memory = ::mmap(nullptr, sizeof(TableLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        error = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    auto* layout = static_cast<TableLayout*>(memory);
    const Contents contents = Inspect(*layout);
    if (contents == Contents::kDamaged || (contents == Contents::kBlank && !InitLayout(layout))) {
        ::munmap(memory, sizeof(TableLayout));
        error = contents == Contents::kDamaged ? win32::kFileCorrupt : win32::kGenFailure;
        return nullptr;
    }
    return layout;
}

// Processes of one namespace must agree on one mapping per table file; a
// table whose file was removed and made afresh is mapped anew.
std::mutex gCacheLock;
std::map<std::filesystem::path, std::weak_ptr<ObjectTable>>& Cache() {
    static auto* cache = new std::map<std::filesystem::path, std::weak_ptr<ObjectTable>>();
    return *cache;
}

}  // namespace

ObjectTable::~ObjectTable() { ::munmap(layout_, sizeof(TableLayout)); }

std::shared_ptr<ObjectTable> ObjectTable::Get(const std::filesystem::path& path) {
    if (path.empty()) {
        return MapPrivate();
    }
    std::lock_guard guard(gCacheLock);
    auto& slot = Cache()[path];
    if (auto existing = slot.lock(); existing && existing->StillCurrent()) {
        return existing;
    }
    auto table = Map(path);
    slot = table;
    return table;
}

std::shared_ptr<ObjectTable> ObjectTable::MapPrivate() {
    static std::once_flag once;
    static std::shared_ptr<ObjectTable>* table = nullptr;
    std::call_once(once, [] {
        void* memory = ::mmap(nullptr, sizeof(TableLayout), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            auto* layout = static_cast<TableLayout*>(memory);
            InitLayout(layout);
            table = new std::shared_ptr<ObjectTable>(new ObjectTable({}, layout, 0, 0));
        }
    });
    if (table == nullptr) {
        SetLastError(win32::kNotEnoughMemory);
        return nullptr;
    }
    return *table;
}

std::shared_ptr<ObjectTable> ObjectTable::Map(const std::filesystem::path& path) {
    // Non-blocking: a FIFO put in the table's place must not hold us up.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    struct stat st {};
    uint32_t error = CheckOwnFile(fd, st);
    if (error == win32::kSuccess && !LockSetUp(fd)) {
        error = win32::kTimeout;
    }
    TableLayout* layout = nullptr;
    if (error == win32::kSuccess) {
        layout = MapTable(fd, st.st_size, error);
        // Explicitly: the mapping keeps the open file, and with it a lock
        // that only closing the descriptor would leave taken.
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    if (layout == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    return std::shared_ptr<ObjectTable>(new ObjectTable(path, layout, st.st_dev, st.st_ino));
}

bool ObjectTable::StillCurrent() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool ObjectTable::Lock() {
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);  // the clock pthread_mutex_timedlock measures by
    deadline.tv_sec += kLockBoundMs / 1000;
    int result = 0;
    while ((result = pthread_mutex_timedlock(&layout_->lock, &deadline)) == EINTR) {
    }
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(&layout_->lock);
        return true;
    }
    if (result != 0) {
        SetLastError(result == ETIMEDOUT ? win32::kTimeout : win32::kGenFailure);
        return false;
    }
    return true;
}

void ObjectTable::Unlock() { pthread_mutex_unlock(&layout_->lock); }

void ObjectTable::NotifyChange() {
    std::atomic_ref<uint32_t>(layout_->changes).fetch_add(1, std::memory_order_release);
    ::syscall(SYS_futex, &layout_->changes, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

uint32_t ObjectTable::ChangeCount() const {
    return std::atomic_ref<uint32_t>(layout_->changes).load(std::memory_order_acquire);
}

void ObjectTable::WaitForChange(uint32_t seen, uint32_t timeoutMs) {
    // FUTEX_WAIT measures its relative time-out on CLOCK_MONOTONIC.
    timespec timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
    ::syscall(SYS_futex, &layout_->changes, FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

}  // namespace cv::sync::detail
