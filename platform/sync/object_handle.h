#pragma once
// One process's handle to a named (or unnamed) object in its table.
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sync/object_table.h"

namespace cv::sync::detail {

// State of an object made by a create call.
struct InitialState {
    ObjectType type = ObjectType::kFree;
    bool owned = false;  // mutex: the calling thread owns it
    bool manualReset = false;
    bool signalled = false;
    int32_t count = 0;
    int32_t maximum = 0;
};

class ObjectHandle {
public:
    ObjectHandle(std::shared_ptr<ObjectTable> table, uint32_t index, uint64_t generation, std::string name)
        : table_(std::move(table)),
          index_(index),
          generation_(generation),
          holder_(CurrentProcess()),
          name_(std::move(name)) {}
    ~ObjectHandle();
    ObjectHandle(const ObjectHandle&) = delete;
    ObjectHandle& operator=(const ObjectHandle&) = delete;

    ObjectTable& table() { return *table_; }
    const std::string& name() const { return name_; }
    // Under the table lock: the object, or null when it is no longer the one
    // this handle was opened for.
    ObjectRecord* Record();

    // Event: a pulse count noted for the next wait on this handle, which then
    // returns at once when a pulse came since. Taking it clears it.
    void NotePulses(uint32_t pulses) { notedPulses_ = pulses; }
    std::optional<uint32_t> TakeNotedPulses() {
        const int64_t noted = notedPulses_.exchange(kNoneNoted);
        return noted == kNoneNoted ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(noted));
    }

private:
    static constexpr int64_t kNoneNoted = -1;

    std::shared_ptr<ObjectTable> table_;
    uint32_t index_;
    uint64_t generation_;
    ThreadId holder_;  // the process that counted this handle
    std::string name_;
    std::atomic<int64_t> notedPulses_{kNoneNoted};
};

// Opens the object of that name, creating it with *initial when it does not
// exist and initial is given. Null with the last error set on failure; on
// success the last error is 183 when it existed (and *existed is set), else 0.
std::shared_ptr<ObjectHandle> OpenObject(std::string_view name, ObjectType type, const InitialState* initial,
                                         bool* existed);

// Waits on the objects (1 to 64, no repeats when waitAll); results as
// WaitForMultiple.
uint32_t WaitForHandles(std::span<ObjectHandle* const> handles, bool waitAll, uint32_t timeoutMs);

}  // namespace cv::sync::detail
