#pragma once
// A named readers/writer guard usable across processes: any number of readers
// or one writer. Built from a mutex (held by a writer for its whole write and
// by readers while they update the count), a manual-reset event (signalled:
// no readers) and a semaphore counting the readers of all processes.
//
// Wait results: 0 or 0x80 (the mutex was abandoned by a dead holder) mean
// entered; 258 time-out; 0xFFFFFFFF failure (no objects).
#include <cstdint>
#include <memory>
#include <string>

namespace cv::sync {
class NamedMutex;
class NamedEvent;
class NamedSemaphore;
}  // namespace cv::sync

namespace rt {
class ReaderRecords;
}

class RTTaskGuard {
public:
    // Names as for RTMutex (rt_object_name.h); the objects are
    // "task_guard_mutex_", "task_guard_event_" and "task_guard_semaphore_"
    // followed by the effective name.
    RTTaskGuard(const char* name, int index);
    virtual ~RTTaskGuard();
    // Copies share the objects of the original.
    RTTaskGuard(const RTTaskGuard&) = default;
    RTTaskGuard& operator=(const RTTaskGuard&) = default;

    uint32_t WaitToRead(uint32_t milliseconds);
    void DoneReading();
    // On entry the writer holds the mutex while no reader is inside. Readers
    // of processes that died inside their read section are discounted.
    uint32_t WaitToWrite(uint32_t milliseconds);
    void DoneWriting();

    const char* Name() const { return name_.c_str(); }

private:
    bool Valid() const { return mutex_ && event_ && semaphore_; }
    // With the mutex held: drops dead readers' counts and signals the event
    // when no reader is left.
    void DiscountDeadReaders();
    // With the mutex held: sets the event when the semaphore count is 0.
    void SignalWhenNoReaders();

    std::shared_ptr<cv::sync::NamedMutex> mutex_;
    std::shared_ptr<cv::sync::NamedEvent> event_;
    std::shared_ptr<cv::sync::NamedSemaphore> semaphore_;
    std::shared_ptr<rt::ReaderRecords> readers_;
    std::string name_;
};
