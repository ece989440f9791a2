/*
 * Runs a block or stream cipher through OpenSSL EVP, keeping one context per direction, or a
 * single shared one for a stream cipher. LoadKey takes the cipher from the catalog and keys each
 * direction once through KeyDirection. LoadIV stores the IV and marks it pending, whether it comes
 * before or after the key. Encrypt and Decrypt go through Run, which checks state, brings CFB and
 * OFB chaining up to date in StartChaining, wraps CBC data in CbcChaining's Before and After, and
 * feeds OpenSSL in slices. A key loads once; data needs the key and, in IV modes, an IV.
 */
#include "platform/cryptlib/cipher_context.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>

namespace cv::cryptlib {

CipherContext::CipherContext(const Algorithm& algo, int mode, const ProviderCatalog& catalog)
    : Context(algo, mode), catalog_(catalog), cbc_(static_cast<uint32_t>(algo.blockSize)) {}

CipherContext::~CipherContext() { FreeContexts(); }

void CipherContext::FreeContexts() {
    // EVP_CIPHER_CTX_free wipes the key schedule.
    if (ctx_[kDecrypt] != ctx_[kEncrypt]) EVP_CIPHER_CTX_free(ctx_[kDecrypt]);
    EVP_CIPHER_CTX_free(ctx_[kEncrypt]);
    ctx_[kDecrypt] = ctx_[kEncrypt] = nullptr;
}

Status CipherContext::KeyDirection(EVP_CIPHER_CTX*& ctx, const EVP_CIPHER* cipher, int enc, const void* key,
                                   uint32_t length) {
    ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return kErrorMemory;
    // The first init sets only the cipher and direction, so the key length and RC2 key bits can
    // still be set before the key goes in.
    if (EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, enc, nullptr) != 1) return kErrorFailed;
    // Only a cipher with a variable key length accepts a new length: RC4's default of 16 becomes 5
    // for a 5-byte key, while a mismatched fixed length fails as kErrorParam3.
    if (static_cast<uint32_t>(EVP_CIPHER_CTX_get_key_length(ctx)) != length &&
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(length)) != 1) {
        return kErrorParam3;
    }
    if (algo_.number == kAlgoRc2) {
        // The effective key size is the whole key, up to RC2's 1024 bits.
        unsigned int bits = length * 8 > 1024 ? 1024 : length * 8;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits), OSSL_PARAM_END};
        if (EVP_CIPHER_CTX_set_params(ctx, params) != 1) return kErrorFailed;
    }
    // An IV mode starts from a known zero IV, which CBC chaining counts on.
    const unsigned char zeroIV[EVP_MAX_IV_LENGTH] = {};
    // A null cipher keeps the cipher and key length set above; only the key and the zero IV are
    // added.
    if (EVP_CipherInit_ex2(ctx, nullptr, static_cast<const unsigned char*>(key), ModeUsesIV(mode_) ? zeroIV : nullptr,
                           enc, nullptr) != 1) {
        return kErrorFailed;
    }
    // Padding off keeps the output exactly as long as the input, which Run checks for each slice.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return kOk;
}

Status CipherContext::LoadKey(const void* key, uint32_t length) {
    // The encrypt context is set only by a successful LoadKey, so a second key is refused.
    if (ctx_[kEncrypt] != nullptr) return kErrorInited;
    if (key == nullptr) return kErrorParam2;
    if (length < static_cast<uint32_t>(algo_.minKeySize) || length > static_cast<uint32_t>(algo_.maxKeySize)) {
        return kErrorParam3;
    }
    const EVP_CIPHER* cipher = catalog_.Cipher(algo_, mode_, length);
    // E.g. a 20-byte AES key is in range, but no AES variant takes it.
    if (cipher == nullptr) return kErrorParam3;  // no variant of the algorithm takes this length
    Status status = KeyDirection(ctx_[kEncrypt], cipher, 1, key, length);
    if (status == kOk) {
        if (algo_.kind == AlgoKind::StreamCipher) {
            ctx_[kDecrypt] = ctx_[kEncrypt];
        } else {
            status = KeyDirection(ctx_[kDecrypt], cipher, 0, key, length);
        }
    }
    // Frees whatever was made, leaving both slots null, so a later LoadKey can try again.
    if (status != kOk) {
        FreeContexts();
        return status;
    }
    keyLength_ = length;
    cbc_.Keyed();
    lastDirection_ = kNone;
    // An IV loaded before the key still has to reach both directions, and no direction has run
    // yet.
    ivPending_[kEncrypt] = ivPending_[kDecrypt] = ivLoaded_;
    return kOk;
}

Status CipherContext::LoadIV(const void* iv, uint32_t length) {
    if (!ModeUsesIV(mode_)) return kErrorNotAvail;
    if (iv == nullptr) return kErrorParam2;
    // The IV must be exactly one block, 16 bytes for AES.
    if (length != static_cast<uint32_t>(algo_.blockSize)) return kErrorParam3;
    std::memcpy(iv_, iv, length);
    ivLoaded_ = true;
    // CBC takes the new IV on its next call; in CFB and OFB, the pending flags make each direction
    // load it into its own context on its next use.
    cbc_.Restart(iv_);
    ivPending_[kEncrypt] = ivPending_[kDecrypt] = true;
    return kOk;
}

Status CipherContext::RetrieveIV(void* iv) {
    if (!ModeUsesIV(mode_)) return kErrorNotAvail;
    if (iv == nullptr) return kErrorParam2;
    if (!ivLoaded_) return kErrorNoIV;
    // Returns the IV as last loaded, not the chaining value reached after data has run.
    std::memcpy(iv, iv_, algo_.blockSize);
    return kOk;
}

// CFB and OFB: brings the direction's OpenSSL context to the right chaining
// value: the freshly loaded IV, or, when the caller switches direction
// without a new IV, the chaining value the other direction has reached.
Status CipherContext::StartChaining(Direction direction) {
    if (mode_ != kModeCfb && mode_ != kModeOfb) return kOk;
    EVP_CIPHER_CTX* ctx = ctx_[direction];
    if (ivPending_[direction]) {
        // A null cipher and key keep the key schedule and -1 keeps the direction; only the IV is
        // replaced.
        if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv_, -1) != 1) return kErrorFailed;
        ivPending_[direction] = false;
    } else if (lastDirection_ != kNone && lastDirection_ != direction) {
        uint8_t chain[EVP_MAX_IV_LENGTH];
        if (EVP_CIPHER_CTX_get_updated_iv(ctx_[lastDirection_], chain, algo_.blockSize) != 1 ||
            EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, chain, -1) != 1) {
            return kErrorFailed;
        }
    }
    return kOk;
}

Status CipherContext::Run(bool encrypt, void* buffer, uint32_t length) {
    // The encrypt slot is non-null exactly when a key is loaded.
    if (ctx_[kEncrypt] == nullptr) return kErrorNoKey;
    if (ModeUsesIV(mode_) && !ivLoaded_) return kErrorNoIV;
    if (buffer == nullptr && length != 0) return kErrorParam2;
    // In ECB and CBC, AES accepts 32 bytes but refuses 33; CFB, OFB and stream modes accept any
    // length.
    if (ModeNeedsWholeBlocks(mode_) && length % static_cast<uint32_t>(algo_.blockSize) != 0) return kErrorParam3;
    const Direction direction = encrypt ? kEncrypt : kDecrypt;
    if (Status status = StartChaining(direction); status != kOk) return status;
    auto* data = static_cast<unsigned char*>(buffer);
    const bool cbc = mode_ == kModeCbc;
    // The CBC correction spans the whole call, applied before the first slice and recorded after
    // the last.
    if (cbc) cbc_.Before(encrypt, data, length);
    for (uint32_t done = 0; done < length;) {
        // 2^30 is a multiple of every block size, so each slice stays whole blocks: a 3 GiB buffer
        // goes as three 1 GiB slices.
        const uint32_t slice = length - done < kMaxSlice ? length - done : kMaxSlice;
        int written = 0;
        if (EVP_CipherUpdate(ctx_[direction], data + done, &written, data + done, static_cast<int>(slice)) != 1 ||
            static_cast<uint32_t>(written) != slice) {
            return kErrorFailed;
        }
        done += slice;
    }
    if (cbc) cbc_.After(encrypt, data, length);
    // Recorded only after success, so a failed call leaves the last direction unchanged.
    lastDirection_ = direction;
    return kOk;
}

void CipherContext::Query(QueryInfo& info) const {
    DescribeAlgorithm(algo_, mode_, info);
    // Reports the loaded key length rather than the default: Blowfish keyed with 8 bytes reports
    // 8, not 16.
    if (keyLength_ != 0) info.keySize = static_cast<int>(keyLength_);
}

}  // namespace cv::cryptlib
