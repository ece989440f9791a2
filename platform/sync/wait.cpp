#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/sync/named_objects.h"
#include "platform/sync/object_handle.h"
#include "platform/sync/object_records.h"

namespace cv::sync::detail {

namespace {

constexpr size_t kMaxWaitObjects = 64;
// How often a waiter looks whether a mutex owner has ended: a dead thread
// wakes nobody, so this is the bound on noticing an abandoned mutex.
constexpr uint32_t kOwnerCheckMs = 50;
// Objects of several namespaces share no single change counter to sleep on.
constexpr uint32_t kMixedTablesCheckMs = 10;

// pulsesSeen: an event's pulse count when the wait began; a pulse since
// releases the waiter although the event is not signalled.
bool CanTake(const ObjectRecord& record, const ThreadId& self, uint32_t pulsesSeen) {
    switch (record.type) {
        case ObjectType::kMutex: return record.owner.empty() || record.owner == self;
        case ObjectType::kEvent: return record.signalled != 0 || record.pulses != pulsesSeen;
        case ObjectType::kSemaphore: return record.count > 0;
        case ObjectType::kFree: break;
    }
    return false;
}

// Takes an object that CanTake allowed; true when it was an abandoned mutex.
bool Take(ObjectRecord& record, const ThreadId& self) {
    switch (record.type) {
        case ObjectType::kMutex: {
            if (record.owner == self) {
                ++record.recursion;
                return false;
            }
            record.owner = self;
            record.recursion = 1;
            const bool abandoned = record.abandoned != 0;
            record.abandoned = 0;
            return abandoned;
        }
        case ObjectType::kEvent:
            if (!record.manualReset) {
                record.signalled = 0;
            }
            return false;
        case ObjectType::kSemaphore: --record.count; return false;
        case ObjectType::kFree: break;
    }
    return false;
}

class TableSet {
public:
    explicit TableSet(std::span<ObjectHandle* const> handles) {
        for (ObjectHandle* handle : handles) {
            tables_.push_back(&handle->table());
        }
        // One fixed order for every waiter, so two waits never deadlock.
        std::sort(tables_.begin(), tables_.end());
        tables_.erase(std::unique(tables_.begin(), tables_.end()), tables_.end());
    }
    bool Lock() {
        for (size_t i = 0; i < tables_.size(); ++i) {
            if (!tables_[i]->Lock()) {
                while (i-- > 0) tables_[i]->Unlock();
                return false;
            }
        }
        return true;
    }
    void Unlock() {
        for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) (*it)->Unlock();
    }
    void NotifyChange() {
        for (ObjectTable* table : tables_) table->NotifyChange();
    }
    bool mixed() const { return tables_.size() > 1; }
    ObjectTable& first() { return *tables_.front(); }

private:
    std::vector<ObjectTable*> tables_;
};

enum class Outcome { kTaken, kNotYet, kFailed };

// Under the locks: one attempt. result receives the wait result when taken.
Outcome TryTake(std::span<ObjectHandle* const> handles, std::span<const uint32_t> pulsesSeen, bool waitAll,
                const ThreadId& self, TableSet& tables, bool& ownedElsewhere, uint32_t& result) {
    std::vector<ObjectRecord*> records;
    ownedElsewhere = false;
    bool freed = false;
    for (ObjectHandle* handle : handles) {
        ObjectRecord* record = handle->Record();
        if (record == nullptr) {
            SetLastError(win32::kInvalidHandle);
            return Outcome::kFailed;
        }
        freed |= ReleaseIfOwnerDead(*record);
        ownedElsewhere |= record->type == ObjectType::kMutex && !record->owner.empty() && !(record->owner == self);
        records.push_back(record);
    }
    if (freed) {
        tables.NotifyChange();
    }
    if (waitAll) {
        for (size_t i = 0; i < records.size(); ++i) {
            if (!CanTake(*records[i], self, pulsesSeen[i])) {
                return Outcome::kNotYet;
            }
        }
        bool abandoned = false;
        for (ObjectRecord* record : records) {
            abandoned |= Take(*record, self);
        }
        result = abandoned ? kWaitAbandoned0 : kWaitObject0;
        return Outcome::kTaken;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (CanTake(*records[i], self, pulsesSeen[i])) {
            result = static_cast<uint32_t>(i) + (Take(*records[i], self) ? kWaitAbandoned0 : kWaitObject0);
            return Outcome::kTaken;
        }
    }
    return Outcome::kNotYet;
}

// The same object twice cannot be taken "all at once".
bool HasRepeats(std::span<ObjectHandle* const> handles) {
    for (size_t i = 0; i < handles.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const ObjectRecord* record = handles[i]->Record();
            if (handles[j] == handles[i] || (record != nullptr && handles[j]->Record() == record)) {
                return true;
            }
        }
    }
    return false;
}

// Under the locks: the pulse count each event's wait starts from, the one
// noted on its handle or else the present one.
std::vector<uint32_t> PulsesSeen(std::span<ObjectHandle* const> handles) {
    std::vector<uint32_t> seen;
    for (ObjectHandle* handle : handles) {
        const ObjectRecord* record = handle->Record();
        const std::optional<uint32_t> noted = handle->TakeNotedPulses();
        seen.push_back(noted.value_or(record != nullptr ? record->pulses : 0));
    }
    return seen;
}

}  // namespace

uint32_t WaitForHandles(std::span<ObjectHandle* const> handles, bool waitAll, uint32_t timeoutMs) {
    if (handles.empty() || handles.size() > kMaxWaitObjects ||
        std::find(handles.begin(), handles.end(), nullptr) != handles.end()) {
        SetLastError(win32::kInvalidParameter);
        return kWaitFailed;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const ThreadId self = CurrentThread();
    TableSet tables(handles);
    if (!tables.Lock()) {
        return kWaitFailed;
    }
    if (waitAll && HasRepeats(handles)) {
        tables.Unlock();
        SetLastError(win32::kInvalidParameter);
        return kWaitFailed;
    }
    const std::vector<uint32_t> pulsesSeen = PulsesSeen(handles);
    while (true) {
        bool ownedElsewhere = false;
        uint32_t result = kWaitFailed;
        const Outcome outcome = TryTake(handles, pulsesSeen, waitAll, self, tables, ownedElsewhere, result);
        if (outcome != Outcome::kNotYet) {
            tables.Unlock();
            return result;
        }
        uint32_t sliceMs = kInfinite;
        if (timeoutMs != kInfinite) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                tables.Unlock();
                return kWaitTimeout;
            }
            sliceMs = static_cast<uint32_t>(left);
        }
        if (ownedElsewhere) {
            sliceMs = std::min(sliceMs, kOwnerCheckMs);
        }
        if (tables.mixed()) {
            sliceMs = std::min(sliceMs, kMixedTablesCheckMs);
        }
        const uint32_t seen = tables.first().ChangeCount();
        tables.Unlock();
        // An infinite wait still wakes now and then: a futex has no "forever"
        // shorter than a timespec, and the re-test is cheap.
        tables.first().WaitForChange(seen, std::min<uint32_t>(sliceMs, 60 * 60 * 1000));
        if (!tables.Lock()) {
            return kWaitFailed;
        }
    }
}

}  // namespace cv::sync::detail
