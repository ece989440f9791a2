#pragma once
// The driver host's heap after a burst of disk transfers: glibc keeps up to
// its trim threshold of freed memory in each thread's arena (kept high on the
// road so that transfers reuse their buffers), which after a burst on many
// threads adds up to hundreds of MiB the host no longer uses. Once every
// road has stood idle for a whole period, that memory goes back to the
// system. The road pays nothing for it: a thread of its own looks at the
// roads' answer counts now and then.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace cvdrv {

// Looks at a count of answers once a period: says when the roads went idle.
class IdleRoads {
public:
    // `answers`: every road's answers so far, summed. True once per burst:
    // at the first look that finds no answer since the one before, after
    // looks that found some.
    bool Look(uint64_t answers);

private:
    uint64_t last_ = 0;
    bool moved_ = false;
};

class IdleTrim {
public:
    static constexpr std::chrono::milliseconds kPeriod{2000};

    IdleTrim() = default;
    ~IdleTrim() { Stop(); }
    IdleTrim(const IdleTrim&) = delete;
    IdleTrim& operator=(const IdleTrim&) = delete;

    // `answers` is called on the trim's thread, never with a lock of the
    // trim held; `trim` runs there when the roads went idle, and `eachPeriod`
    // (when given) at every look.
    void Start(std::function<uint64_t()> answers, std::function<void()> trim, std::chrono::milliseconds period,
               std::function<void()> eachPeriod = {});
    void Stop();

private:
    void Run(const std::function<uint64_t()>& answers, const std::function<void()>& trim,
             std::chrono::milliseconds period, const std::function<void()>& eachPeriod);

    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace cvdrv
