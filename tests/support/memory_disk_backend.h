/*
 * A DiskBackend over an in-memory byte array: each request is logged and queued by the calling
 * thread, then served in arrival order by one worker thread that moves the bytes and completes it,
 * so completions arrive on another thread as they would from a driver. Tests can make every later
 * request fail, hold the queue, wait for a request count, answer queued requests themselves, and
 * inspect or seed the bytes.
 */
#pragma once
// Test backend: a disk in memory whose requests are answered on a worker
// thread, as the driver answers them. It can fail requests or hold them.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/diskexport/disk_backend.h"

namespace cv::test {

class MemoryDiskBackend : public DiskBackend {
public:
    enum class Kind { Read, Write, Flush, Zero };
    struct Seen {
        Kind kind;
        uint64_t offset;
        size_t length;
    };

    explicit MemoryDiskBackend(size_t size) : data_(size) {
        worker_ = std::thread([this] { Work(); });
    }
    ~MemoryDiskBackend() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    void Read(uint64_t offset, uint32_t length, DiskIoCompletion completion) override {
        Post({Kind::Read, offset, length, {}, std::move(completion)});
    }
    void Write(uint64_t offset, std::span<const std::byte> data, DiskIoCompletion completion) override {
        // Only the span is kept, not a copy: the caller's bytes must stay valid until the worker
        // serves the request.
        Post({Kind::Write, offset, data.size(), data, std::move(completion)});
    }
    void Flush(DiskIoCompletion completion) override { Post({Kind::Flush, 0, 0, {}, std::move(completion)}); }
    void Zero(uint64_t offset, uint64_t length, DiskIoCompletion completion) override {
        Post({Kind::Zero, offset, size_t(length), {}, std::move(completion)});
    }

    // Every later request ends with `status` (nullopt: served normally again).
    void FailWith(std::optional<DiskIoStatus> status) {
        std::lock_guard lock(mutex_);
        failure_ = status;
    }
    // While holding, requests wait unanswered; Hold(false) serves them.
    void Hold(bool hold) {
        {
            std::lock_guard lock(mutex_);
            hold_ = hold;
        }
        wake_.notify_all();
    }
    // Waits until `count` requests have arrived (held or not).
    void WaitForRequests(size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return seen_.size() >= count; });
    }
    // Answers the held requests now, out of order with the removal under test.
    void AnswerHeld(DiskIoStatus status) {
        std::deque<Request> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(queue_);
        }
        for (auto& request : held) {
            request.completion.Complete(status);
        }
    }
    std::vector<Seen> SeenRequests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::byte> Bytes(size_t offset, size_t length) {
        std::lock_guard lock(mutex_);
        return {data_.begin() + offset, data_.begin() + offset + length};
    }
    void Fill(size_t offset, std::span<const std::byte> bytes) {
        std::lock_guard lock(mutex_);
        std::memcpy(data_.data() + offset, bytes.data(), bytes.size());
    }

private:
    struct Request {
        Kind kind;
        uint64_t offset;
        size_t length;
        std::span<const std::byte> data;
        DiskIoCompletion completion;
    };

    void Post(Request request) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({request.kind, request.offset, request.length});
            queue_.push_back(std::move(request));
        }
        // arrived_ wakes WaitForRequests, and wake_ wakes the worker.
        arrived_.notify_all();
        wake_.notify_all();
    }

    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (!hold_ && !queue_.empty()); });
            // On stop the worker leaves at once; requests still queued are never completed.
            if (stop_) {
                return;
            }
            Request request = std::move(queue_.front());
            queue_.pop_front();
            // With a failure set, no bytes move for any kind; a flush moves none either way.
            DiskIoStatus status = failure_.value_or(DiskIoStatus::Success);
            if (status == DiskIoStatus::Success && request.kind == Kind::Read) {
                std::memcpy(request.completion.ReadBuffer().data(), data_.data() + request.offset, request.length);
            } else if (status == DiskIoStatus::Success && request.kind == Kind::Write) {
                std::memcpy(data_.data() + request.offset, request.data.data(), request.length);
            } else if (status == DiskIoStatus::Success && request.kind == Kind::Zero) {
                std::memset(data_.data() + request.offset, 0, request.length);
            }
            // The lock is dropped around Complete so a completion that calls back into the
            // backend, such as posting the next request, cannot deadlock on the non-recursive
            // mutex.
            lock.unlock();
            request.completion.Complete(status);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable arrived_;
    std::vector<std::byte> data_;
    std::deque<Request> queue_;
    std::vector<Seen> seen_;
    std::optional<DiskIoStatus> failure_;
    bool hold_ = false;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace cv::test
