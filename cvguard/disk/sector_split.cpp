#include "cvguard/disk/sector_split.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Threads that only ever run cipher parts: a part never blocks, so a caller
// waiting for the parts that helpers took never waits on anything but them.
class Helpers {
public:
    static Helpers& Instance() {
        static Helpers helpers;
        return helpers;
    }
    size_t size() const { return threads_.size(); }
    void Post(std::function<void()> task) {
        {
            std::lock_guard held(lock_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_one();
    }

private:
    Helpers() {
        const unsigned others = std::max(1u, std::thread::hardware_concurrency()) - 1;
        for (unsigned i = 0; i < others; ++i)
            threads_.emplace_back([this](const std::stop_token& stop) { Serve(stop); });
    }
    ~Helpers() {
        for (std::jthread& thread : threads_) thread.request_stop();
        posted_.notify_all();
    }
    void Serve(const std::stop_token& stop) {
        std::unique_lock held(lock_);
        while (posted_.wait(held, stop, [this] { return !tasks_.empty(); })) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            held.unlock();
            task();
            held.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable_any posted_;
    std::deque<std::function<void()>> tasks_;  // under lock_
    std::vector<std::jthread> threads_;        // last: stopped and joined first
};

// The parts of one run. Whoever claims a part does it; the caller then waits
// for the parts others claimed. The helpers' contexts stay the caller's: it
// gives them back itself once no helper works on the run any more, so none
// is returned after the caller went on (and its disk perhaps closed). A
// helper that starts after that finds the run closed and leaves it.
struct SplitRun {
    const SectorPartWork* work = nullptr;  // valid until closed
    uint32_t count = 0, partLength = 0, parts = 0;
    std::vector<std::unique_ptr<CipherPool::Lease>> leases;  // one per helper
    std::atomic<uint32_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    uint32_t finished = 0;  // under lock
    uint32_t working = 0;   // helpers in the run, under lock
    bool closed = false;    // under lock
    int failed = 0;         // under lock

    void Work(ImageCryptContext* context) {
        for (uint32_t part; (part = next.fetch_add(1)) < parts;) {
            const uint32_t first = part * partLength;
            const int result = (*work)(context, first, std::min(partLength, count - first));
            std::lock_guard held(lock);
            if (failed == 0) failed = result;
            if (++finished == parts) changed.notify_all();
        }
    }
    void Help(size_t helper) {
        {
            std::lock_guard held(lock);
            if (closed) return;
            ++working;
        }
        Work(leases[helper]->get());
        std::lock_guard held(lock);
        if (--working == 0) changed.notify_all();
    }
    // After the caller's own parts: waits for the others, then closes the run.
    int Close() {
        std::unique_lock held(lock);
        changed.wait(held, [this] { return finished == parts && working == 0; });
        closed = true;
        leases.clear();
        return failed;
    }
};

}  // namespace

int RunSectorParts(CipherPool& pool, ImageCryptContext* mine, uint32_t sectorSize, uint32_t count,
                   const SectorPartWork& work) {
    const uint32_t minPart = std::max(1u, kMinSplitPartBytes / sectorSize);
    const uint32_t wanted = std::min<size_t>(count / minPart, Helpers::Instance().size() + 1);
    std::vector<std::unique_ptr<CipherPool::Lease>> others;
    while (others.size() + 1 < wanted) {
        auto lease = std::make_unique<CipherPool::Lease>(pool, CipherPool::kIfFree);
        if (lease->get() == nullptr) break;
        others.push_back(std::move(lease));
    }
    if (others.empty()) return work(mine, 0, count);
    auto run = std::make_shared<SplitRun>();
    run->work = &work;
    run->count = count;
    run->parts = static_cast<uint32_t>(others.size() + 1);
    run->partLength = (count + run->parts - 1) / run->parts;
    run->parts = (count + run->partLength - 1) / run->partLength;  // none empty
    run->leases = std::move(others);
    for (size_t helper = 0; helper < run->leases.size(); ++helper) {
        Helpers::Instance().Post([run, helper] { run->Help(helper); });
    }
    run->Work(mine);
    return run->Close();
}
