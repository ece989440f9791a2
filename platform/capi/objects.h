#pragma once
// The objects behind the layer's handles. Hash and key objects hold secrets
// (key bytes, hashes of keys), so they live in locked memory and are wiped
// when destroyed.
#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include "platform/capi/catalogue.h"
#include "platform/memory/locked_memory.h"

namespace cv::capi {

struct ProviderObject {
    const ProviderSpec* desc;
    std::atomic<uint32_t> references{1};
    size_t enumCursor = 0;
};

struct HashObject {
    const ProviderSpec* provider;
    const AlgorithmSpec* algorithm;
    EVP_MD_CTX* ctx = nullptr;
    bool finished = false;
    uint32_t valueSize = 0;
    uint8_t value[EVP_MAX_MD_SIZE] = {};
};

inline constexpr uint32_t kMaxBlockBytes = 16;
inline constexpr uint32_t kMaxCipherKeyBytes = 32;

struct KeyObject {
    const ProviderSpec* provider;
    const AlgorithmSpec* algorithm;
    uint8_t cipherKey[kMaxCipherKeyBytes] = {};
    uint32_t mode = kModeCbc;
    uint8_t iv[kMaxBlockBytes] = {};  // as set with KP_IV
    // OpenSSL state of the running chain; restarted from iv when restart is set.
    EVP_CIPHER_CTX* ctx = nullptr;
    int direction = -1;  // 1 encrypting, 0 decrypting, -1 no context yet
    bool restart = true;
    uint32_t BlockBytes() const { return algorithm->blockBits / 8; }
};

// Objects in locked memory; null when no locked memory can be had.
template <typename T, typename... Args>
T* NewLocked(Args&&... args) {
    void* memory = mem::AllocLocked(sizeof(T));
    return memory ? new (memory) T{std::forward<Args>(args)...} : nullptr;
}
template <typename T>
void DeleteLocked(T* object) {
    object->~T();
    mem::FreeLocked(object, sizeof(T));
}

// Hands a parameter value out by the provider's rule: an empty span asks for
// the size, a short one gives 234 (more data).
uint32_t CopyParam(const void* value, uint32_t size, std::span<uint8_t> out, uint32_t& length);
uint32_t CopyParam(uint32_t value, std::span<uint8_t> out, uint32_t& length);

// Finishes the hash (once) and gives its value.
uint32_t FinishHash(HashObject& hash);

}  // namespace cv::capi
