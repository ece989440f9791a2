#pragma once
// A batch of sectors worked on by a few threads at once, in pieces taken by
// whichever thread is free: the ciphering of the operations in place, whose
// callers do all file I/O meanwhile on their own thread. Each thread has an
// index, so that it can use cipher contexts of its own (a context serialises
// its calls).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::volume {

class SectorWorkers {
public:
    // Works on sectors [first, first + count) of the batch on thread `index`;
    // false when it failed.
    using Piece = std::function<bool(size_t index, uint32_t first, uint32_t count)>;

    // One thread per processor, at most 8 (each takes cipher-host handles).
    static size_t DefaultThreads();

    SectorWorkers() = default;
    ~SectorWorkers();
    SectorWorkers(const SectorWorkers&) = delete;
    SectorWorkers& operator=(const SectorWorkers&) = delete;

    // Starts `threads` threads (at least one); false, with none running,
    // when a thread cannot be had.
    bool Start(size_t threads);
    // Waits for the batch begun last, then ends the threads.
    void Stop();

    // Hands out `count` sectors in pieces of `pieceSectors`; whatever the
    // pieces touch stays untouched by the caller until Wait.
    void Begin(uint32_t count, uint32_t pieceSectors, Piece piece);
    // Waits for the batch begun last; false when a piece failed.
    bool Wait();

private:
    void Work(size_t index);

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable begun_;
    std::condition_variable ended_;
    uint64_t generation_ = 0;  // batches begun
    size_t busy_ = 0;          // threads still on the current batch
    bool quit_ = false;
    bool failed_ = false;
    uint32_t count_ = 0;
    uint32_t pieceSectors_ = 1;
    Piece piece_;
    std::atomic<uint32_t> nextPiece_{0};
};

// Gives back every set of cipher contexts of `contexts` with `release` once
// the workers are stopped.
template <class Contexts, class Release>
void StopWithContexts(SectorWorkers& workers, std::vector<Contexts>& contexts, Release release) {
    workers.Stop();
    for (Contexts& set : contexts) release(set);
    contexts.clear();
}

// One set of cipher contexts per thread made by `make` (which gives back
// what it made when it fails), then that many workers started; on any
// failure everything is given back and false returned.
template <class Contexts, class Make, class Release>
bool StartWithContexts(SectorWorkers& workers, std::vector<Contexts>& contexts, size_t threads, Make make,
                       Release release) {
    contexts.resize(threads > 1 ? threads : 1);
    for (size_t i = 0; i < contexts.size(); ++i) {
        if (!make(contexts[i])) {
            contexts.resize(i);
            StopWithContexts(workers, contexts, release);
            return false;
        }
    }
    if (workers.Start(contexts.size())) return true;
    StopWithContexts(workers, contexts, release);
    return false;
}

}  // namespace cv::volume
