#pragma once
// The table of named objects of one namespace of one user, in a file of the
// user's private run folder mapped by each of their processes: no other
// user can write it, and no table is shared between users. A robust
// process-shared mutex guards it; every change of object state bumps a
// sequence number that waiters sleep on (futex), so a wait wakes on any
// change and then re-tests its objects.
#include <pthread.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/sync/thread_identity.h"

namespace cv::sync::detail {

inline constexpr size_t kMaxNameBytes = 1023;
inline constexpr uint32_t kRecordCount = 1024;
inline constexpr uint32_t kHolderCount = 4096;
// How long taking a table's lock may take; the lock is held for
// bookkeeping only, never across a wait.
inline constexpr uint32_t kLockBoundMs = 5000;

enum class ObjectType : uint32_t { kFree = 0, kMutex = 1, kEvent = 2, kSemaphore = 3 };

struct ObjectRecord {
    ObjectType type;
    uint32_t nameLength;
    uint64_t generation;   // bumped on every reuse, so a stale handle is refused
    ThreadId owner;        // mutex: owning thread, empty when free
    uint32_t recursion;    // mutex
    uint32_t abandoned;    // mutex: its owner ended holding it
    uint32_t manualReset;  // event
    uint32_t signalled;    // event
    uint32_t pulses;       // event: pulses so far; a wait begun before one returns
    int32_t count;         // semaphore
    int32_t maximum;       // semaphore
    char name[kMaxNameBytes + 1];
};

// One process's handles to one object.
struct HolderRecord {
    uint32_t object;  // record index + 1; 0 when the slot is free
    uint32_t handles;
    ThreadId process;
};

struct TableLayout {
    uint64_t magic;
    uint32_t version;
    uint32_t changes;  // futex word
    uint64_t nextGeneration;
    pthread_mutex_t lock;
    ObjectRecord records[kRecordCount];
    HolderRecord holders[kHolderCount];
};

// A mapped table. Shared by the handles that use it, so it stays mapped
// while any of them lives.
class ObjectTable {
public:
    ~ObjectTable();
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    // The table of a namespace file (created 0600 on first use), or the
    // process's private table for unnamed objects (empty path). Null with
    // the last error set when it cannot be had: 5 when the file is not the
    // user's own regular file, 1392 when it is damaged (another size or
    // layout), 1460 when its set-up lock stays taken.
    static std::shared_ptr<ObjectTable> Get(const std::filesystem::path& path);

    TableLayout& layout() { return *layout_; }
    const std::filesystem::path& path() const { return path_; }

    // Lock/unlock the table; a lock whose last holder died is made consistent
    // (state changes under it are single stores, so the table stays usable).
    // A lock still taken after kLockBoundMs (its holder stopped, or left it
    // where the kernel could not mark it) fails with last error 1460.
    bool Lock();
    void Unlock();

    // Under the lock: records a change and wakes every waiter.
    void NotifyChange();
    uint32_t ChangeCount() const;
    // Without the lock: sleeps until the change count differs from seen, or
    // timeoutMs passes.
    void WaitForChange(uint32_t seen, uint32_t timeoutMs);

private:
    ObjectTable(std::filesystem::path path, TableLayout* layout, dev_t device, ino_t inode)
        : path_(std::move(path)), layout_(layout), device_(device), inode_(inode) {}
    static std::shared_ptr<ObjectTable> Map(const std::filesystem::path& path);
    static std::shared_ptr<ObjectTable> MapPrivate();
    bool StillCurrent() const;

    std::filesystem::path path_;
    TableLayout* layout_;
    dev_t device_;
    ino_t inode_;
};

// Holds the table lock for a scope.
class TableLock {
public:
    explicit TableLock(ObjectTable& table) : table_(table), locked_(table.Lock()) {}
    ~TableLock() {
        if (locked_) table_.Unlock();
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    bool locked() const { return locked_; }

private:
    ObjectTable& table_;
    bool locked_;
};

}  // namespace cv::sync::detail
