#pragma once
// Named synchronisation objects shared by processes: mutexes, events and
// semaphores with Windows semantics.
//
// Names: "Global\name" is one object for every process of the calling user,
// whatever its session; "Local\name" and a plain "name" are another
// namespace of that user. No object is shared between users: each user's
// objects live in their private run folder (cv::UserRunFolder), where no
// other user can reach, stop or take them. (The product's "Global" objects,
// the token mutex and change events and the log and shell-notice mutexes,
// order the work of one user's programs; a lock shared with another user
// would let that user freeze ours.) Without a private run
// folder, creating or opening a named object fails with its reason.
//
// A mutex is owned by a thread and recursive. When its owner thread or process
// ends without releasing it, the next wait that gets it reports kAbandoned and
// the waiter owns it. Handles are per process; an object lives as long as a
// process holds a handle to it (or, for simplicity of cleanup, until its file
// under the run folder is removed: its state resets when no live process holds it).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace cv::sync {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Wait results keep the Win32 numbers: 0 (+index for a wait on several
// objects), 0x80 (+index) abandoned, 258 time-out, 0xFFFFFFFF failure.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitAbandoned0 = 0x80;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

class WaitableObject;

namespace detail {
class ObjectHandle;
struct ObjectAccess;
}  // namespace detail

class NamedMutex;
class NamedEvent;
class NamedSemaphore;

// Creation result: the object, or null with cv::GetLastError() set. When the
// object already existed, *existed is set (Windows: ERROR_ALREADY_EXISTS, 183,
// is also stored as the last error on success).
std::shared_ptr<NamedMutex> CreateMutex(std::string_view name, bool initialOwner, bool* existed = nullptr);
std::shared_ptr<NamedEvent> CreateEvent(std::string_view name, bool manualReset, bool initialState,
                                        bool* existed = nullptr);
std::shared_ptr<NamedSemaphore> CreateSemaphore(std::string_view name, int32_t initialCount, int32_t maximumCount,
                                                bool* existed = nullptr);
// Open only; null with last error 2 when no such object exists.
std::shared_ptr<NamedMutex> OpenMutex(std::string_view name);
std::shared_ptr<NamedEvent> OpenEvent(std::string_view name);
std::shared_ptr<NamedSemaphore> OpenSemaphore(std::string_view name);

class WaitableObject {
public:
    virtual ~WaitableObject() = default;
    // Waits up to timeoutMs (kInfinite: no limit); one of the results above.
    uint32_t Wait(uint32_t timeoutMs);
    const std::string& name() const;

protected:
    WaitableObject() = default;
    detail::ObjectHandle* handle() const { return handle_.get(); }

private:
    friend struct detail::ObjectAccess;
    std::shared_ptr<detail::ObjectHandle> handle_;
};

class NamedMutex : public WaitableObject {
public:
    // False (last error 288) when the calling thread does not own it.
    bool Release();
};

class NamedEvent : public WaitableObject {
public:
    bool Set();
    bool Reset();
    // Releases the threads of every process waiting on the event at this
    // moment and leaves it unsignalled; a later wait does not see it.
    bool Pulse();
    // Notes the pulses so far for the next wait through this handle, which
    // then returns at once when the event was pulsed in between: a waiter
    // notes before it looks at what the event reports on, and misses nothing.
    bool NotePulses();
};

class NamedSemaphore : public WaitableObject {
public:
    // Adds count; false (last error 298) past the maximum. previous may be null.
    bool Release(int32_t count = 1, int32_t* previous = nullptr);
};

// Waits for several objects at once. waitAll: the result is 0 (or 0x80) when
// all were acquired together; otherwise the index of the first one signalled.
// Atomic as on Windows: with waitAll nothing is taken until all can be.
uint32_t WaitForMultiple(std::initializer_list<WaitableObject*> objects, bool waitAll, uint32_t timeoutMs);

}  // namespace cv::sync
