/*
 * Implements RTTaskGuard with a named mutex, a manual-reset event and a semaphore whose count is
 * the number of readers inside. Readers hold the mutex only while they change the count and their
 * per-process record. The event is reset when the first reader enters and set again when the count
 * drops to zero. A writer waits for both the mutex and the event and keeps the mutex until
 * DoneWriting. While a writer waits, it periodically removes the counts of reader processes that
 * died.
 */
#include "rtlib/rt_task_guard.h"

#include <algorithm>
#include <chrono>

#include "platform/sync/named_objects.h"
#include "rtlib/rt_object_name.h"
#include "rtlib/rt_reader_records.h"

namespace {

using cv::sync::kInfinite;
using cv::sync::kWaitAbandoned0;
using cv::sync::kWaitObject0;
using cv::sync::kWaitTimeout;

bool Entered(uint32_t result) { return result == kWaitObject0 || result == kWaitAbandoned0; }

// How often a waiting writer looks for readers that died.
constexpr uint32_t kReaperIntervalMs = 100;

}  // namespace

RTTaskGuard::RTTaskGuard(const char* name, int index) : name_(name ? name : "") {
    std::string effective;
    if (!rt::EffectiveObjectName(name, index, effective)) return;
    // Starts as true, so the records are cleared only when the semaphore is reported as newly
    // created.
    bool semaphoreExisted = true;
    mutex_ = cv::sync::CreateMutex("task_guard_mutex_" + effective, false);
    event_ = cv::sync::CreateEvent("task_guard_event_" + effective, true, true);
    // The count starts at 0 readers and the event starts set, so a new guard admits a writer at
    // once.
    semaphore_ = cv::sync::CreateSemaphore("task_guard_semaphore_" + effective, 0, 0x7FFFFFFF, &semaphoreExisted);
    readers_ = std::make_shared<rt::ReaderRecords>(effective);
    if (Valid() && !semaphoreExisted && Entered(mutex_->Wait(kInfinite))) {
        // A fresh count: records left from an earlier life of the guard are stale.
        readers_->Clear();
        mutex_->Release();
    }
}

RTTaskGuard::~RTTaskGuard() = default;

uint32_t RTTaskGuard::WaitToRead(uint32_t milliseconds) {
    if (!Valid()) return cv::sync::kWaitFailed;
    const uint32_t result = mutex_->Wait(milliseconds);
    if (!Entered(result)) return result;
    int32_t previous = 0;
    // previous is the count before this reader, so 0 means this is the first reader and the event
    // must now block writers.
    if (semaphore_->Release(1, &previous)) {
        if (previous == 0) event_->Reset();
        readers_->Adjust(+1);
    }
    mutex_->Release();
    return result;
}

void RTTaskGuard::DoneReading() {
    if (!Valid() || !Entered(mutex_->Wait(kInfinite))) return;
    // Only a process that is reading gives a count back; a stray call would
    // otherwise block on an empty semaphore while holding the mutex.
    if (readers_->Own() > 0 && semaphore_->Wait(0) != kWaitTimeout) {
        readers_->Adjust(-1);
        SignalWhenNoReaders();
    }
    mutex_->Release();
}

void RTTaskGuard::SignalWhenNoReaders() {
    // Probes by taking one count: a time-out means the count was already 0. Otherwise the taken
    // count is put back.
    if (semaphore_->Wait(0) == kWaitTimeout) {
        event_->Set();
    } else {
        semaphore_->Release(1);  // the probe's count goes back
    }
}

void RTTaskGuard::DiscountDeadReaders() {
    for (int64_t dead = readers_->TakeDead(); dead > 0; --dead) {
        // Takes one count per dead read, stopping early if the semaphore is already empty.
        if (semaphore_->Wait(0) == kWaitTimeout) break;
    }
    SignalWhenNoReaders();
}

uint32_t RTTaskGuard::WaitToWrite(uint32_t milliseconds) {
    if (!Valid()) return cv::sync::kWaitFailed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        uint32_t slice = kReaperIntervalMs;
        if (milliseconds != kInfinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // For example, with 250 ms the slices are 100, 100 and 50, and then the deadline check
            // returns a time-out.
            slice = static_cast<uint32_t>(std::clamp<int64_t>(left, 0, kReaperIntervalMs));
        }
        // Waits for both objects together, so a successful result means the writer holds the mutex
        // and no reader is inside.
        const uint32_t result = cv::sync::WaitForMultiple({mutex_.get(), event_.get()}, true, slice);
        if (result != kWaitTimeout) return result;
        if (milliseconds != kInfinite && Clock::now() >= deadline) return kWaitTimeout;
        // Readers are inside; some may have died there.
        if (Entered(mutex_->Wait(0))) {
            DiscountDeadReaders();
            mutex_->Release();
        }
    }
}

void RTTaskGuard::DoneWriting() {
    // Releases only the mutex; the event is still set from when the readers left.
    if (mutex_) mutex_->Release();
}
