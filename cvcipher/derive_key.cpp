// Crypt_DeriveKey: PBKDF2 (PKCS #5 v2.0) with HMAC, computed entirely with the
// hash contexts of the plug-in that serves the hash. Fixed choices that stored
// headers depend on: 16 iterations, an HMAC key block of 64 bytes whatever the
// hash, and a derived key as long as the target context's key.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "cvcipher/crypt_api.h"
#include "cvcipher/host_logger.h"
#include "cvcipher/host_state.h"
#include "platform/memory/locked_memory.h"

using namespace cvcipher;

namespace {

constexpr uint32_t kIterations = 16;
constexpr size_t kHmacBlock = 64;
constexpr size_t kMaxHashValue = sizeof(CryptAlgoInfo::hashValue);

// Every intermediate that depends on the password, in one locked block.
struct HmacScratch {
    uint8_t k0[kHmacBlock];
    uint8_t ipad[kHmacBlock];
    uint8_t opad[kHmacBlock];
    uint8_t inner[kMaxHashValue];
    CryptAlgoInfo info;  // QueryContext of a finished hash carries its value
};

struct Bytes {
    uint8_t* data;
    size_t length;
};

// One plug-in hash context, destroyed with its scope.
class PluginHash {
public:
    explicit PluginHash(const CryptPluginTable& table) : table_(table) {}
    ~PluginHash() {
        if (live_) table_.DestroyContext(context_);
    }
    PluginHash(const PluginHash&) = delete;
    PluginHash& operator=(const PluginHash&) = delete;

    bool Create(const CryptGuid& hash) { return Done(table_.CreateContext(&context_, hash, CRYPT_MODE_NONE)); }
    // A fresh context of the template's hash (no state is carried over).
    bool CreateFrom(const PluginHash& source, const CryptGuid& hash) {
        if (table_.DuplicateContext == nullptr) return Create(hash);
        return Done(table_.DuplicateContext(source.context_, hash, CRYPT_MODE_NONE, &context_));
    }
    CryptPluginContext get() const { return context_; }
    bool live() const { return live_; }

private:
    bool Done(CryptStatus status) {
        live_ = status == CRYPT_OK;
        return live_;
    }
    const CryptPluginTable& table_;
    CryptPluginContext context_ = 0;
    bool live_ = false;
};

class Pbkdf2 {
public:
    Pbkdf2(const CryptPluginTable& table, const CryptGuid& hash, HmacScratch& scratch)
        : table_(table), hash_(hash), scratch_(scratch), template_(table) {}

    // H(parts...) into out (hashLength_ bytes) in a fresh context.
    bool Hash(std::initializer_list<Bytes> parts, uint8_t* out) {
        PluginHash context(table_);
        if (!(template_.live() ? context.CreateFrom(template_, hash_) : context.Create(hash_))) return false;
        for (const Bytes& part : parts) {
            if (part.length > UINT32_MAX) return false;
            if (table_.Encrypt(context.get(), part.data, static_cast<uint32_t>(part.length)) != CRYPT_OK) return false;
        }
        uint8_t finish = 0;
        if (table_.Encrypt(context.get(), &finish, 0) != CRYPT_OK) return false;
        bool ok = table_.QueryContext(context.get(), &scratch_.info) == CRYPT_OK;
        if (ok) std::memcpy(out, scratch_.info.hashValue, hashLength_);
        cv::mem::SecureWipe(&scratch_.info, sizeof(scratch_.info));
        return ok;
    }

    // `accumulator` (zeroed, keyLength + 32 bytes) and `message` (the larger of
    // saltLength + 4 and 32 bytes) are locked work areas of the caller's.
    bool Run(const void* password, uint32_t passwordLength, const void* salt, uint32_t saltLength, uint8_t* output,
             uint32_t keyLength, uint8_t* accumulator, uint8_t* message) {
        CryptAlgoInfo hashInfo{};
        if (table_.QueryAlgoMode(hash_, CRYPT_MODE_NONE, &hashInfo) != CRYPT_OK) return false;
        hashLength_ = hashInfo.blockSize;
        CV_LOG(HostLogger(), "HASH_SIZE = %d\n", static_cast<int>(hashLength_));
        // The hash value is read from a 32-byte field: a longer or empty one cannot be used.
        if (hashLength_ == 0 || hashLength_ > kMaxHashValue) return false;

        const size_t blocks = (size_t{keyLength} + hashLength_ - 1) / hashLength_;
        // S = salt || big-endian block counter; the salt is not secret.
        std::vector<uint8_t> counted(size_t{saltLength} + 4, 0);
        if (saltLength != 0) std::memcpy(counted.data(), salt, saltLength);

        if (!MakePads(password, passwordLength)) return false;
        if (!template_.Create(hash_)) return false;

        for (size_t block = 0; block < blocks; ++block) {
            for (size_t k = counted.size(); k-- > saltLength;) {
                if (++counted[k] != 0) break;
            }
            std::memcpy(message, counted.data(), counted.size());
            size_t messageLength = counted.size();
            uint8_t* target = accumulator + block * hashLength_;
            for (uint32_t round = 0; round < kIterations; ++round) {
                if (!Hash({{scratch_.ipad, kHmacBlock}, {message, messageLength}}, scratch_.inner)) return false;
                if (!Hash({{scratch_.opad, kHmacBlock}, {scratch_.inner, hashLength_}}, message)) return false;
                messageLength = hashLength_;
                for (size_t k = 0; k < hashLength_; ++k) target[k] ^= message[k];
            }
        }
        std::memcpy(output, accumulator, keyLength);
        return true;
    }

private:
    // K0 is the password padded to 64 bytes, or its hash when it is longer.
    bool MakePads(const void* password, uint32_t passwordLength) {
        std::memset(scratch_.k0, 0, kHmacBlock);
        if (passwordLength <= kHmacBlock) {
            if (passwordLength != 0) std::memcpy(scratch_.k0, password, passwordLength);
        } else {
            // The plug-in hashes "in place": give it a locked copy, not the caller's bytes.
            cv::mem::LockedBuffer copy(passwordLength);
            if (!copy.valid()) return false;
            std::memcpy(copy.data(), password, passwordLength);
            if (!Hash({{copy.data(), passwordLength}}, scratch_.k0)) return false;
        }
        for (size_t k = 0; k < kHmacBlock; ++k) {
            scratch_.ipad[k] = scratch_.k0[k] ^ 0x36;
            scratch_.opad[k] = scratch_.k0[k] ^ 0x5C;
        }
        return true;
    }

    const CryptPluginTable& table_;
    const CryptGuid hash_;
    HmacScratch& scratch_;
    PluginHash template_;  // the source of every later hash context
    uint32_t hashLength_ = 0;
};

}  // namespace

CRYPT_API CryptStatus Crypt_DeriveKey(CryptContextHandle handle, CryptGuid hashAlgorithm, const void* password,
                                      uint32_t passwordLength, const void* salt, uint32_t saltLength) {
    if ((salt == nullptr && saltLength != 0) || (password == nullptr && passwordLength != 0)) return CRYPT_INVALID;
    BoundContext target;
    if (!LookupContext(handle, target)) return CRYPT_INVALID;
    const auto hashPlugin = Host().plugins.FindAlgoPlugin(hashAlgorithm);
    if (!hashPlugin) return CRYPT_INVALID;

    CryptAlgoInfo targetInfo{};
    CryptStatus status = target.table->QueryContext(target.context, &targetInfo);
    if (status != CRYPT_OK) return status;
    const uint32_t keyLength = targetInfo.keySize;
    CV_LOG(HostLogger(), "Crypt_DeriveKey: key length=%u\n", keyLength);

    // One locked block for every intermediate: the HMAC scratch, the key, the
    // accumulated blocks and the message being hashed.
    const size_t accumulatorSize = size_t{keyLength} + kMaxHashValue;
    const size_t messageSize = std::max<size_t>(size_t{saltLength} + 4, kMaxHashValue);
    cv::mem::LockedBuffer work(sizeof(HmacScratch) + keyLength + accumulatorSize + messageSize);
    if (!work.valid()) {
        CV_LOG(HostLogger(), "Crypt_DeriveKey: No memory?\n");
        return CRYPT_NO_MEMORY;
    }
    uint8_t* const key = work.data() + sizeof(HmacScratch);
    uint8_t* const accumulator = key + keyLength;
    uint8_t* const message = accumulator + accumulatorSize;
    bool derived = false;
    try {
        auto* hmac = new (work.data()) HmacScratch{};
        Pbkdf2 pbkdf2(Host().plugins.table(*hashPlugin), hashAlgorithm, *hmac);
        derived = pbkdf2.Run(password, passwordLength, salt, saltLength, key, keyLength, accumulator, message);
    } catch (const std::bad_alloc&) {
        derived = false;
    }
    // A failed derivation leaves the target's previous key loaded.
    if (!derived) return CRYPT_FAILURE;
    return target.table->LoadKey(target.context, key, keyLength);
}
