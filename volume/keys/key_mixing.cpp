/*
 * Implements the byte helpers of the key objects: StretchBytes and XorCyclic work in place on
 * caller buffers, and HashMixed hashes a key combined with a random block. HashMixed copies the
 * longer input into a page-locked CSecureMemory block, XORs the shorter one over it cyclically,
 * and passes it to Hash. Hash drives one scoped hash context through create, feed, finalize and
 * query. The value is copied out only on success, and the query result is wiped on both outcomes.
 */
#include "volume/keys/key_mixing.h"

#include <algorithm>
#include <cstring>

#include "cvcipher/crypt_api.h"
#include "platform/memory/locked_memory.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/secure_memory.h"

namespace cv::volume {
namespace {

// Keeps the low 32 bits so pointers fit the log's %08X fields; on 64-bit builds the upper bits are
// dropped, so two pointers can print alike.
uint32_t Low32(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// One hash context, destroyed with its scope.
class HashContext {
public:
    // live_ records whether creation succeeded; the destructor destroys only a live context, so a
    // failed create never releases handle_ 0.
    explicit HashContext(const CryptGuid& hash) {
        live_ = Crypt_CreateContext(&handle_, hash, CRYPT_MODE_NONE) == CRYPT_OK;
    }
    ~HashContext() {
        if (live_) Crypt_DestroyContext(handle_);
    }
    HashContext(const HashContext&) = delete;
    HashContext& operator=(const HashContext&) = delete;
    bool live() const { return live_; }
    CryptContextHandle get() const { return handle_; }

private:
    CryptContextHandle handle_ = 0;
    bool live_ = false;
};

// The hash value of `data`, or the log line of the step that failed.
const char* Hash(const CryptGuid& hash, uint8_t* data, uint32_t size, CryptAlgoInfo& info) {
    HashContext context(hash);
    if (!context.live()) return "Failed to create context";
    if (Crypt_Encrypt(context.get(), data, size) != CRYPT_OK) return "Failed to hash data";
    if (Crypt_Encrypt(context.get(), data, 0) != CRYPT_OK) return "Failed to finalize hash";
    // The blockSize bound keeps the later copy of blockSize bytes inside hashValue.
    if (Crypt_QueryContext(context.get(), &info) != CRYPT_OK || info.blockSize > sizeof info.hashValue) {
        return "Failed to retrieve hash";
    }
    return nullptr;
}

}  // namespace

// With inSize 3 ("abc") and outSize 8 the pieces are 3, 3 and 2, giving "abcabcab"; outSize 0
// writes nothing.
void StretchBytes(const void* in, uint32_t inSize, void* out, uint32_t outSize) {
    if (inSize == 0) return;
    auto* bytes = static_cast<uint8_t*>(out);
    for (uint32_t done = 0; done < outSize;) {
        const uint32_t piece = std::min(inSize, outSize - done);
        std::memcpy(bytes + done, in, piece);
        done += piece;
    }
}

// With size 5 and otherSize 2, buffer bytes 0 to 4 take other[0], other[1], other[0], other[1],
// other[0].
void XorCyclic(uint8_t* buffer, uint32_t size, const uint8_t* other, uint32_t otherSize) {
    if (size == 0 || otherSize == 0) return;
    for (uint32_t i = 0; i < size; ++i) buffer[i] ^= other[i % otherSize];
}

uint32_t HashMixed(const void* self, const CryptGuid& hash, const void* key, uint32_t keySize, const void* random,
                   uint32_t randomSize, void* out, uint32_t* outSize) {
    CV_LOG(ProgramLogger(),
           "Hash read request; this=0x%08X Key=0x%08X KeySize=%d Random=0x%08X RandomSize=%d Hash=0x%08X "
           "HashSize=0x%08X\n",
           Low32(self), Low32(key), int(keySize), Low32(random), int(randomSize), Low32(out), Low32(outSize));
    // The block is as long as the longer input: a 64-byte key and a 16-byte random block give 64
    // bytes.
    const uint32_t size = std::max(keySize, randomSize);
    CSecureMemory mixed(size);
    // When both sizes are 0 the allocation yields null and the call returns 1; these early
    // failures log no outcome line.
    if (mixed.data() == nullptr || (key == nullptr && keySize != 0) || (random == nullptr && randomSize != 0) ||
        out == nullptr || outSize == nullptr) {
        return 1;
    }
    // On a tie keyLonger is false, so the random block is the base and the key is XORed into it.
    const bool keyLonger = keySize > randomSize;
    std::memcpy(mixed.data(), keyLonger ? key : random, size);
    XorCyclic(mixed.bytes(), size, static_cast<const uint8_t*>(keyLonger ? random : key),
              keyLonger ? randomSize : keySize);
    CryptAlgoInfo info{};
    const char* failure = Hash(hash, mixed.bytes(), size, info);
    // out and outSize are written only on success; out must hold info.blockSize bytes.
    if (failure == nullptr) {
        std::memcpy(out, info.hashValue, info.blockSize);
        *outSize = info.blockSize;
    }
    // info holds the hash value on the stack, so it is wiped whether or not hashing succeeded.
    mem::SecureWipe(&info, sizeof info);
    CV_LOG(ProgramLogger(), "%s\n", failure != nullptr ? failure : "Completed successfully");
    return failure != nullptr ? 1 : 0;
}

}  // namespace cv::volume
