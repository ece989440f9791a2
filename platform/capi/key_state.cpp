/*
 * Keeps one OpenSSL cipher context per key and decides, on each RunChain call, how much of it to
 * rebuild. A change of direction, or a reset by ResetCipher, goes through Start, which fetches the
 * mode's cipher and initialises everything. A pending restart in the same direction only rewinds
 * to the stored IV. Otherwise the data continues the running chain.
 */
#include "platform/capi/key_state.h"

#include <algorithm>

#include "platform/capi/openssl_context.h"

namespace cv::capi {
namespace {

// Any mode other than ECB or CFB selects CBC; SetKeyParam admits only these three.
const char* CipherName(const KeyObject& key) {
    switch (key.mode) {
        case kModeEcb: return key.algorithm->ecb;
        case kModeCfb: return key.algorithm->cfb8;
        default: return key.algorithm->cbc;
    }
}

// Sets the context up for a direction, carrying the chain over from the other
// direction when one is running (the provider keeps one state per key).
bool Start(KeyObject& key, int direction) {
    const EVP_CIPHER* cipher = FetchCipher(CipherName(key));
    if (!cipher) return false;
    if (!key.ctx && !(key.ctx = EVP_CIPHER_CTX_new())) return false;
    uint8_t chain[kMaxBlockBytes];
    const uint8_t* iv = key.iv;
    // Switching direction mid-chain keeps the chaining value OpenSSL reached, so encrypting then
    // decrypting continues one state. ECB has no such value to carry.
    if (key.direction != -1 && !key.restart && key.mode != kModeEcb &&
        EVP_CIPHER_CTX_get_updated_iv(key.ctx, chain, key.BlockBytes()) == 1)
        iv = chain;
    if (EVP_CipherInit_ex2(key.ctx, cipher, key.cipherKey, iv, direction, nullptr) != 1) return false;
    // Encrypt and Decrypt do the padding, so OpenSSL must neither add nor strip any.
    EVP_CIPHER_CTX_set_padding(key.ctx, 0);
    key.direction = direction;
    key.restart = false;
    return true;
}

}  // namespace

void RestartChain(KeyObject& key) { key.restart = true; }

void ResetCipher(KeyObject& key) {
    key.direction = -1;
    key.restart = true;
}

bool RunChain(KeyObject& key, bool encrypt, uint8_t* data, size_t length) {
    const int direction = encrypt ? 1 : 0;
    if (key.direction != direction) {
        if (!Start(key, direction)) return false;
    } else if (key.restart) {
        // A null cipher and key keep the ones already in the context, so only the IV is reset.
        if (EVP_CipherInit_ex2(key.ctx, nullptr, nullptr, key.iv, direction, nullptr) != 1) return false;
        key.restart = false;
    }
    // OpenSSL counts in int: feed large buffers in whole-block pieces.
    constexpr size_t kPiece = size_t{1} << 30;
    for (size_t done = 0; done < length;) {
        const size_t piece = std::min(kPiece, length - done);
        int written = 0;
        if (EVP_CipherUpdate(key.ctx, data + done, &written, data + done, static_cast<int>(piece)) != 1 ||
            static_cast<size_t>(written) != piece)
            return false;
        done += piece;
    }
    return true;
}

}  // namespace cv::capi
