/*
 * Starts detached worker threads for RTSubtask. The constructor copies the caller's block into a
 * word-aligned buffer inside a Shared record, zeroes the first word (the stop word) and starts the
 * thread. The thread and every RTSubtask copy own Shared together. Destroying any copy writes 1
 * into the stop word, and the thread stores its kernel id in Shared as it starts.
 */
#include "rtlib/rt_subtask.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "rtlib/rt_error.h"
#include "rtlib/rt_object_name.h"

// Process-wide stop flag set by StopAll and read by IsStopping, separate from each thread's stop
// word.
std::atomic<int> RTSubtask::_stop{0};

struct RTSubtask::Shared {
    // 32-bit words keep the stop word aligned for atomic access.
    std::vector<uint32_t> block;
    std::atomic<uint32_t> threadId{0};

    uint32_t* StopWord() { return block.data(); }
};

namespace {

constexpr size_t kStopWordSize = sizeof(uint32_t);

int SetNice(int value) {
    // With PRIO_PROCESS and a thread id, Linux sets the nice value of that one thread only.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(rt::CurrentThreadId()), value) == 0 ? 1 : 0;
}

}  // namespace

RTSubtask::RTSubtask(Procedure procedure, const void* block, size_t size) {
    if (!procedure || !block || size < kStopWordSize) {
        throw RTException(RTError::BadOperation, "RTSubtask", "Parameter block smaller than its stop word");
    }
    auto shared = std::make_shared<Shared>();
    // Rounded up to whole words: size 10 gives 3 words. resize zeroes the 2 bytes past the copy.
    shared->block.resize((size + kStopWordSize - 1) / kStopWordSize);
    std::memcpy(shared->block.data(), block, size);
    // Zeroed whatever the caller's block held there, so the thread starts in the running state.
    std::atomic_ref<uint32_t>(*shared->StopWord()).store(0);
    try {
        // The lambda holds its own reference to shared, so the block outlives every RTSubtask copy
        // while the thread runs.
        std::thread([procedure, shared] {
            shared->threadId = rt::CurrentThreadId();
            procedure(shared->block.data());
        }).detach();
    } catch (const std::system_error&) {
        throw RTException(RTError::OutOfMemory, "RTSubtask", "Thread could not be started");
    }
    shared_ = std::move(shared);
}

RTSubtask::~RTSubtask() {
    // Each destroyed copy writes 1, so destroying the first copy already stops the thread.
    if (shared_) std::atomic_ref<uint32_t>(*shared_->StopWord()).store(1);
}

uint32_t RTSubtask::ThreadId() const {
    // The thread records its id as it starts; wait the moment that takes.
    while (shared_ && shared_->threadId == 0) std::this_thread::yield();
    return shared_ ? shared_->threadId.load() : 0;
}

void RTSubtask::Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int RTSubtask::SetVeryHighPriority() { return SetNice(-10); }
int RTSubtask::SetHighPriority() { return SetNice(-5); }
int RTSubtask::SetNormalPriority() { return SetNice(0); }
int RTSubtask::SetLowPriority() { return SetNice(5); }
int RTSubtask::SetVeryLowPriority() { return SetNice(10); }
int RTSubtask::SetIdlePriority() { return SetNice(19); }
