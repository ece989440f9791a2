/*
 * Implements the public mutex, event and semaphore API over the shared object tables. Create and
 * Open factories go through OpenObject, which resolves the name and finds or allocates the record,
 * and wrap the returned handle in the typed object. The Create functions pass an initial state so
 * that a missing name is allocated; the Open functions pass none so that a missing name fails.
 * State changes run through ChangeObject, which holds the table lock, checks that the record is
 * still live and notifies the table after each successful change. Waits hand raw handles to
 * WaitForHandles.
 */
#include "platform/sync/named_objects.h"

#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/sync/object_handle.h"

namespace cv::sync {

namespace detail {

// Gives the factories and WaitForMultiple access to an object's handle.
struct ObjectAccess {
    // A null handle means OpenObject failed, so null is passed back rather than an object with no
    // handle behind it.
    template <typename T>
    static std::shared_ptr<T> Wrap(std::shared_ptr<ObjectHandle> handle) {
        if (!handle) {
            return nullptr;
        }
        auto object = std::make_shared<T>();
        object->handle_ = std::move(handle);
        return object;
    }
    // A null object maps to a null handle instead of being dereferenced.
    static ObjectHandle* Handle(const WaitableObject* object) {
        return object != nullptr ? object->handle_.get() : nullptr;
    }
};

}  // namespace detail

namespace {

using detail::ObjectRecord;
using detail::ObjectType;

// The largest int32_t value; Release caps every count at the smaller of this and the record's own
// maximum.
constexpr int32_t kMaxSemaphoreCount = 0x7FFFFFFF;

// Runs change on the object's record under the table lock; false (last
// error 6) when the handle no longer names a live object.
template <typename Change>
bool ChangeObject(detail::ObjectHandle* handle, Change change) {
    if (handle == nullptr) {
        SetLastError(win32::kInvalidHandle);
        return false;
    }
    detail::TableLock lock(handle->table());
    if (!lock.locked()) {
        return false;
    }
    ObjectRecord* record = handle->Record();
    if (record == nullptr) {
        SetLastError(win32::kInvalidHandle);
        return false;
    }
    // A change that returns false has already set its own last error, and no waiter is woken.
    if (!change(*record)) {
        return false;
    }
    handle->table().NotifyChange();
    return true;
}

// An initial of null makes this open-only; the type check and holder registration happen inside
// OpenObject.
template <typename T>
std::shared_ptr<T> Make(std::string_view name, ObjectType type, const detail::InitialState* initial, bool* existed) {
    return detail::ObjectAccess::Wrap<T>(detail::OpenObject(name, type, initial, existed));
}

}  // namespace

std::shared_ptr<NamedMutex> CreateMutex(std::string_view name, bool initialOwner, bool* existed) {
    detail::InitialState initial{.type = ObjectType::kMutex, .owned = initialOwner};
    return Make<NamedMutex>(name, ObjectType::kMutex, &initial, existed);
}

std::shared_ptr<NamedEvent> CreateEvent(std::string_view name, bool manualReset, bool initialState, bool* existed) {
    detail::InitialState initial{.type = ObjectType::kEvent, .manualReset = manualReset, .signalled = initialState};
    return Make<NamedEvent>(name, ObjectType::kEvent, &initial, existed);
}

std::shared_ptr<NamedSemaphore> CreateSemaphore(std::string_view name, int32_t initialCount, int32_t maximumCount,
                                                bool* existed) {
    // Bad counts are rejected before any table is touched, e.g. initial 3 with maximum 2, or
    // maximum 0.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(win32::kInvalidParameter);
        return nullptr;
    }
    detail::InitialState initial{.type = ObjectType::kSemaphore, .count = initialCount, .maximum = maximumCount};
    return Make<NamedSemaphore>(name, ObjectType::kSemaphore, &initial, existed);
}

std::shared_ptr<NamedMutex> OpenMutex(std::string_view name) {
    return Make<NamedMutex>(name, ObjectType::kMutex, nullptr, nullptr);
}

std::shared_ptr<NamedEvent> OpenEvent(std::string_view name) {
    return Make<NamedEvent>(name, ObjectType::kEvent, nullptr, nullptr);
}

std::shared_ptr<NamedSemaphore> OpenSemaphore(std::string_view name) {
    return Make<NamedSemaphore>(name, ObjectType::kSemaphore, nullptr, nullptr);
}

uint32_t WaitableObject::Wait(uint32_t timeoutMs) {
    detail::ObjectHandle* handles[] = {handle_.get()};
    return detail::WaitForHandles(handles, false, timeoutMs);
}

const std::string& WaitableObject::name() const {
    // A static empty string keeps the returned reference valid for an object that has no handle.
    static const std::string kUnnamed;
    return handle_ ? handle_->name() : kUnnamed;
}

bool NamedMutex::Release() {
    const detail::ThreadId self = detail::CurrentThread();
    return ChangeObject(handle(), [&](ObjectRecord& record) {
        // Only the owning thread may release, so a release from any other thread fails with 288
        // even while the mutex is held.
        if (!(record.owner == self)) {
            SetLastError(win32::kNotOwner);
            return false;
        }
        // Recursive ownership: a thread that acquired it twice has recursion 2, and its first
        // Release leaves it at 1 and still owned; the second reaches 0 and clears the owner.
        if (--record.recursion == 0) {
            record.owner = detail::ThreadId{};
        }
        return true;
    });
}

bool NamedEvent::Set() {
    return ChangeObject(handle(), [](ObjectRecord& record) {
        record.signalled = 1;
        return true;
    });
}

bool NamedEvent::Pulse() {
    return ChangeObject(handle(), [](ObjectRecord& record) {
        // The event is left unsignalled; the count is what lets a waiter that noted the earlier
        // count see that a pulse happened.
        record.signalled = 0;
        ++record.pulses;
        return true;
    });
}

// Reads only, so it takes the table lock directly rather than through ChangeObject and wakes
// nobody.
bool NamedEvent::NotePulses() {
    detail::ObjectHandle* const object = handle();
    if (object == nullptr) {
        SetLastError(win32::kInvalidHandle);
        return false;
    }
    detail::TableLock lock(object->table());
    const ObjectRecord* record = lock.locked() ? object->Record() : nullptr;
    if (record == nullptr) {
        SetLastError(win32::kInvalidHandle);
        return false;
    }
    object->NotePulses(record->pulses);
    return true;
}

bool NamedEvent::Reset() {
    return ChangeObject(handle(), [](ObjectRecord& record) {
        record.signalled = 0;
        return true;
    });
}

bool NamedSemaphore::Release(int32_t count, int32_t* previous) {
    // Zero or negative counts fail with 87 before the lock is taken.
    if (count <= 0) {
        SetLastError(win32::kInvalidParameter);
        return false;
    }
    return ChangeObject(handle(), [&](ObjectRecord& record) {
        // Summing in 64 bits avoids int32 wrap: releasing 5 onto 0x7FFFFFFE gives 0x80000003,
        // which exceeds the cap and fails with 298. Likewise, releasing 3 with count 8 and maximum
        // 10 gives 11, which fails and leaves the count unchanged.
        if (static_cast<int64_t>(record.count) + count > std::min(record.maximum, kMaxSemaphoreCount)) {
            SetLastError(win32::kTooManyPosts);
            return false;
        }
        // previous is written only when the release succeeds.
        if (previous != nullptr) {
            *previous = record.count;
        }
        record.count += count;
        return true;
    });
}

// Handles keep the list order, so an index in the result matches the object's position in objects.
uint32_t WaitForMultiple(std::initializer_list<WaitableObject*> objects, bool waitAll, uint32_t timeoutMs) {
    std::vector<detail::ObjectHandle*> handles;
    for (WaitableObject* object : objects) {
        handles.push_back(detail::ObjectAccess::Handle(object));
    }
    return detail::WaitForHandles(handles, waitAll, timeoutMs);
}

}  // namespace cv::sync
