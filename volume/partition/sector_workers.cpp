/*
 * Runs batches on a pool of threads that sleep on begun_ until a new generation or quit_. Each
 * thread pulls piece numbers from an atomic counter until none remain. It then decrements busy_,
 * and the last one wakes Wait through ended_. Stop waits out the batch, sets quit_ and joins.
 */
#include "volume/partition/sector_workers.h"

#include <algorithm>
#include <system_error>

namespace cv::volume {
namespace {

constexpr size_t kMaxThreads = 8;

}  // namespace

size_t SectorWorkers::DefaultThreads() {
    // hardware_concurrency may return 0; the clamp turns that into 1.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

SectorWorkers::~SectorWorkers() { Stop(); }

bool SectorWorkers::Start(size_t threads) {
    // Stopping first means a restart never leaves old threads running. On a failed spawn, Stop
    // joins the threads already made.
    Stop();
    try {
        for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) threads_.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error&) {
        Stop();
        return false;
    }
    return true;
}

void SectorWorkers::Stop() {
    // Waiting first lets the current batch finish before the threads quit. quit_ is reset
    // afterwards so Start can be called again.
    Wait();
    {
        std::lock_guard held(lock_);
        quit_ = true;
    }
    begun_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    piece_ = nullptr;
    quit_ = false;
}

void SectorWorkers::Begin(uint32_t count, uint32_t pieceSectors, Piece piece) {
    {
        std::lock_guard held(lock_);
        count_ = count;
        // A size of 0 is raised to 1 so Work never divides by zero.
        pieceSectors_ = std::max<uint32_t>(pieceSectors, 1);
        piece_ = std::move(piece);
        nextPiece_.store(0);
        failed_ = false;
        // Every thread decrements busy_ once per generation, even a thread that gets no piece, so
        // Wait returns only when all have passed the batch.
        busy_ = threads_.size();
        ++generation_;
    }
    begun_.notify_all();
}

bool SectorWorkers::Wait() {
    std::unique_lock held(lock_);
    ended_.wait(held, [this] { return busy_ == 0; });
    return !failed_;
}

void SectorWorkers::Work(size_t index) {
    uint64_t seen = 0;
    std::unique_lock held(lock_);
    while (true) {
        begun_.wait(held, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        held.unlock();
        // Rounded up. With count 10 and pieceSectors 4 there are 3 pieces: sectors 0-3, 4-7 and
        // 8-9, the last cut to min(4, 10 - 8) = 2.
        const uint32_t pieces = (count_ + pieceSectors_ - 1) / pieceSectors_;
        bool ok = true;
        // After a failure this thread takes no more pieces, but the others keep draining the
        // counter. failed_ is only ever set within a batch, never cleared.
        for (uint32_t piece = nextPiece_++; ok && piece < pieces; piece = nextPiece_++) {
            const uint32_t first = piece * pieceSectors_;
            ok = piece_(index, first, std::min(pieceSectors_, count_ - first));
        }
        held.lock();
        failed_ = failed_ || !ok;
        if (--busy_ == 0) ended_.notify_all();
    }
}

}  // namespace cv::volume
