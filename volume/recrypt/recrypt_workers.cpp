#include "volume/recrypt/recrypt_workers.h"

#include <algorithm>
#include <span>
#include <system_error>

namespace cv::volume {
namespace {

constexpr uint32_t kSectorSize = 512;
// Sectors a thread takes at a time: small enough to share a batch evenly
// on a busy machine, large enough that taking one costs nothing.
constexpr uint32_t kPieceSectors = 256;
constexpr size_t kMaxThreads = 8;

}  // namespace

size_t RecryptWorkers::DefaultThreads() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

RecryptWorkers::~RecryptWorkers() { Stop(); }

bool RecryptWorkers::Start(const ImageHeader& from, const ImageHeader& to, size_t threads) {
    Stop();
    contexts_.resize(std::max<size_t>(threads, 1));
    for (size_t i = 0; i < contexts_.size(); ++i) {
        Contexts& contexts = contexts_[i];
        if (Image_CreateCryptContext(&from, &contexts.from) != 0) {
            contexts_.resize(i);
            Stop();
            return false;
        }
        if (Image_CreateCryptContext(&to, &contexts.to) != 0) {
            Image_DestroyCryptContext(&contexts.from);
            contexts_.resize(i);
            Stop();
            return false;
        }
    }
    try {
        for (Contexts& contexts : contexts_) threads_.emplace_back([this, &contexts] { Work(contexts); });
    } catch (const std::system_error&) {
        Stop();
        return false;
    }
    return true;
}

void RecryptWorkers::Stop() {
    Wait();
    {
        std::lock_guard held(lock_);
        quit_ = true;
    }
    begun_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    for (Contexts& contexts : contexts_) {
        Image_DestroyCryptContext(&contexts.from);
        Image_DestroyCryptContext(&contexts.to);
    }
    contexts_.clear();
    quit_ = false;
}

void RecryptWorkers::Begin(uint8_t* sectors, uint32_t firstSector, uint32_t count, SectorHash* hashes) {
    {
        std::lock_guard held(lock_);
        sectors_ = sectors;
        firstSector_ = firstSector;
        count_ = count;
        hashes_ = hashes;
        nextPiece_.store(0);
        failed_ = false;
        busy_ = threads_.size();
        ++generation_;
    }
    begun_.notify_all();
}

bool RecryptWorkers::Wait() {
    std::unique_lock held(lock_);
    ended_.wait(held, [this] { return busy_ == 0; });
    return !failed_;
}

void RecryptWorkers::Work(Contexts& contexts) {
    uint64_t seen = 0;
    std::unique_lock held(lock_);
    while (true) {
        begun_.wait(held, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        held.unlock();
        const uint32_t pieces = (count_ + kPieceSectors - 1) / kPieceSectors;
        bool ok = true;
        for (uint32_t piece = nextPiece_++; ok && piece < pieces; piece = nextPiece_++) ok = DoPiece(contexts, piece);
        held.lock();
        failed_ = failed_ || !ok;
        if (--busy_ == 0) ended_.notify_all();
    }
}

bool RecryptWorkers::DoPiece(Contexts& contexts, uint32_t piece) {
    const uint32_t first = piece * kPieceSectors;
    const uint32_t count = std::min(kPieceSectors, count_ - first);
    uint8_t* sectors = sectors_ + size_t(first) * kSectorSize;
    HashSectors(std::span(sectors, size_t(count) * kSectorSize), kSectorSize, std::span(hashes_ + first, count));
    return Image_DecryptSectors(&contexts.from, sectors, count, firstSector_ + first) == 0 &&
           Image_EncryptSectors(&contexts.to, sectors, count, firstSector_ + first) == 0;
}

}  // namespace cv::volume
