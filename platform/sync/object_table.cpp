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
#include <climits>
#include <ctime>
#include <map>
#include <mutex>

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

// Processes of one namespace must agree on one mapping per table file; a
// table whose file was removed and made afresh is mapped anew.
std::mutex gCacheLock;
std::map<std::filesystem::path, std::weak_ptr<ObjectTable>>& Cache() {
    static auto* cache = new std::map<std::filesystem::path, std::weak_ptr<ObjectTable>>();
    return *cache;
}

}  // namespace

ObjectTable::~ObjectTable() { ::munmap(layout_, sizeof(TableLayout)); }

std::shared_ptr<ObjectTable> ObjectTable::Get(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) {
        return MapPrivate();
    }
    std::lock_guard guard(gCacheLock);
    auto& slot = Cache()[path];
    if (auto existing = slot.lock(); existing && existing->StillCurrent()) {
        return existing;
    }
    auto table = Map(path, mode);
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

std::shared_ptr<ObjectTable> ObjectTable::Map(const std::filesystem::path& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    // The creator's umask must not narrow who may share the namespace.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)) {
        SetLastError(Win32ErrorFromErrno(errno));
        ::close(fd);
        return nullptr;
    }
    // A per-user table must belong to that user, or another user could
    // have planted it to read or disturb the objects.
    if ((mode & 0066) == 0 && st.st_uid != ::geteuid()) {
        SetLastError(win32::kAccessDenied);
        ::close(fd);
        return nullptr;
    }
    // flock serialises first-time set-up between processes.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    void* memory = MAP_FAILED;
    if (static_cast<size_t>(st.st_size) >= sizeof(TableLayout) || ::ftruncate(fd, sizeof(TableLayout)) == 0) {
        memory = ::mmap(nullptr, sizeof(TableLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    const int mapErrno = errno;
    std::shared_ptr<ObjectTable> table;
    if (memory != MAP_FAILED) {
        auto* layout = static_cast<TableLayout*>(memory);
        const bool ready = std::atomic_ref<uint64_t>(layout->magic).load(std::memory_order_acquire) == kMagic &&
                           layout->version == kVersion;
        if (ready || InitLayout(layout)) {
            table.reset(new ObjectTable(path, layout, st.st_dev, st.st_ino));
        } else {
            ::munmap(memory, sizeof(TableLayout));
            SetLastError(win32::kGenFailure);
        }
    } else {
        SetLastError(Win32ErrorFromErrno(mapErrno));
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return table;
}

bool ObjectTable::StillCurrent() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool ObjectTable::Lock() {
    int result = 0;
    while ((result = pthread_mutex_lock(&layout_->lock)) == EINTR) {
    }
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(&layout_->lock);
        return true;
    }
    if (result != 0) {
        SetLastError(win32::kGenFailure);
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
