#pragma once
// A thread started with its own copy of a parameter block whose first 32-bit
// word is the stop word: 0 while it should run, 1 once its RTSubtask (or any
// copy of it) is destroyed. The thread polls it (through std::atomic_ref, as
// another thread writes it) and IsStopping, and ends when either is set.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class RTSubtask {
public:
    using Procedure = uint32_t (*)(void* block);

    // Copies size bytes of block (at least 4) and starts the thread at once.
    // Throws RTException (RTError::BadOperation) for a smaller or missing
    // block, (RTError::OutOfMemory) when the thread cannot be started.
    RTSubtask(Procedure procedure, const void* block, size_t size);
    // Asks the thread to stop; the thread keeps its block until it ends.
    virtual ~RTSubtask();
    // Copies share the thread and its block.
    RTSubtask(const RTSubtask&) = default;
    RTSubtask& operator=(const RTSubtask&) = default;

    uint32_t ThreadId() const;

    static void StopAll() { _stop = 1; }
    static int IsStopping() { return _stop; }
    static void Sleep(uint32_t milliseconds);

    // Priority of the calling thread, as nice values where the system allows
    // (raising needs privilege); 1 on success, 0 when refused.
    static int SetVeryHighPriority();
    static int SetHighPriority();
    static int SetNormalPriority();
    static int SetLowPriority();
    static int SetVeryLowPriority();
    static int SetIdlePriority();

    static std::atomic<int> _stop;

private:
    struct Shared;
    // Owned by the objects and the thread together, so the stop word is never
    // written into a block that is gone.
    std::shared_ptr<Shared> shared_;
};
