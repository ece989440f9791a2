#pragma once
// The sector-cipher contexts of one mounted disk, all made from the same key
// material. Each context serialises its own operations, so one context per
// disk would encrypt the pieces of parallel transfers one at a time; a
// transfer leases a free context instead and gives it back when done.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "volume/image_crypt.h"

class CipherPool {
public:
    // Enough for the processors to work on one disk at once.
    static size_t DefaultSize();

    CipherPool() = default;
    ~CipherPool() { Destroy(); }
    CipherPool(const CipherPool&) = delete;
    CipherPool& operator=(const CipherPool&) = delete;

    // Makes `count` contexts with `create` (an Image_Create*CryptContext call);
    // its first failure code, with none kept, or 0.
    int Create(size_t count, const std::function<int(ImageCryptContext*)>& create);
    // Destroys every context; leases must have ended.
    void Destroy();
    bool empty() const { return contexts_.empty(); }
    // For inspection: every context carries the same settings.
    const ImageCryptContext& first() const { return contexts_.front(); }

    // A context held for one transfer; waits while all are leased. Null when
    // the pool has none.
    class Lease {
    public:
        explicit Lease(CipherPool& pool);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ImageCryptContext* get() const { return context_; }

    private:
        CipherPool& pool_;
        ImageCryptContext* context_;
    };

private:
    std::vector<ImageCryptContext> contexts_;
    std::mutex lock_;
    std::condition_variable returned_;
    std::vector<ImageCryptContext*> free_;
};
