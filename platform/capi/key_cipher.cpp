// Encryption and decryption with a session key, with the providers' final-call
// padding (PKCS #5) and IV restart.
#include <cstring>

#include "platform/base/win32_errors.h"
#include "platform/capi/capi.h"
#include "platform/capi/key_state.h"
#include "platform/capi/objects.h"

namespace cv::capi {

// On success dataLength becomes the ciphertext length; on a short buffer it becomes the length
// needed.
uint32_t Encrypt(KeyHandle key, bool final, std::span<uint8_t> buffer, uint32_t& dataLength) {
    if (!key || dataLength > buffer.size() || (!buffer.data() && !buffer.empty())) return win32::kInvalidParameter;
    const uint32_t block = key->BlockBytes();
    uint32_t total = dataLength;
    if (final) {
        // Always adds between 1 and block bytes. With 8-byte blocks, 5 bytes get 3 bytes of value
        // 3, and 16 bytes get a whole block of 8s.
        const uint32_t pad = block - dataLength % block;
        total = dataLength + pad;
        // The second test catches wraparound of the 32-bit sum; nothing has been written to the
        // buffer yet.
        if (total > buffer.size() || total < dataLength) {
            dataLength = total;
            return win32::kMoreData;
        }
        std::memset(buffer.data() + dataLength, static_cast<int>(pad), pad);
    } else if (dataLength % block != 0) {
        // Non-final calls must be whole blocks because the chain runs without OpenSSL padding.
        return kNteBadData;
    }
    const bool ok = RunChain(*key, true, buffer.data(), total);
    // A final call rewinds to the IV even when the cipher failed.
    if (final) RestartChain(*key);
    if (!ok) return kNteFail;
    dataLength = total;
    return 0;
}

uint32_t Decrypt(KeyHandle key, bool final, std::span<uint8_t> data, uint32_t& plainLength) {
    plainLength = 0;
    if (!key || (!data.data() && !data.empty())) return win32::kInvalidParameter;
    const uint32_t block = key->BlockBytes();
    uint32_t status = 0;
    // A final call needs at least one block to hold the padding.
    if (data.size() % block != 0 || (final && data.empty()))
        status = kNteBadData;
    else if (!RunChain(*key, false, data.data(), data.size()))
        status = kNteFail;
    // Rewinds on a final call even after a rejected or failed one, so the next message starts from
    // the IV.
    if (final) RestartChain(*key);
    if (status) return status;
    size_t length = data.size();
    if (final) {
        const uint8_t pad = data[length - 1];
        // Every pad byte must equal the count, which runs from 1 to the block size; with 8-byte
        // blocks a last byte of 0x47 is refused.
        if (pad == 0 || pad > block) return kNteBadData;
        for (size_t i = length - pad; i < length; ++i)
            if (data[i] != pad) return kNteBadData;
        length -= pad;
    }
    plainLength = static_cast<uint32_t>(length);
    return 0;
}

}  // namespace cv::capi
