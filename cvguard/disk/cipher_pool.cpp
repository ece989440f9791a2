#include "cvguard/disk/cipher_pool.h"

#include <algorithm>
#include <thread>

namespace {
// Each context takes a cipher-host handle, of which a process has 999.
constexpr size_t kMaxContexts = 8;
}  // namespace

size_t CipherPool::DefaultSize() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxContexts); }

int CipherPool::Create(size_t count, const std::function<int(ImageCryptContext*)>& create) {
    Destroy();
    contexts_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        if (const int failed = create(&contexts_[i])) {
            contexts_.resize(i);
            Destroy();
            return failed;
        }
    }
    for (ImageCryptContext& context : contexts_) free_.push_back(&context);
    return 0;
}

void CipherPool::Destroy() {
    for (ImageCryptContext& context : contexts_) Image_DestroyCryptContext(&context);
    contexts_.clear();
    free_.clear();
}

CipherPool::Lease::Lease(CipherPool& pool) : pool_(pool) {
    std::unique_lock held(pool.lock_);
    // A closed disk has no contexts: the lease holds none and the cipher calls fail.
    pool.returned_.wait(held, [&pool] { return !pool.free_.empty() || pool.contexts_.empty(); });
    context_ = pool.free_.empty() ? nullptr : pool.free_.back();
    if (context_ != nullptr) pool.free_.pop_back();
}

CipherPool::Lease::~Lease() {
    if (context_ == nullptr) return;
    {
        std::lock_guard held(pool_.lock_);
        pool_.free_.push_back(context_);
    }
    pool_.returned_.notify_one();
}
