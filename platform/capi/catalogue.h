#pragma once
// What each provider offers: its algorithms as it enumerates them, with key
// and block lengths, and the OpenSSL algorithms that carry them out.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/capi/capi_constants.h"

namespace cv::capi {

enum class AlgorithmKind { Cipher, Hash };

struct AlgorithmSpec {
    AlgId id;
    const char* name;   // as the provider enumerates it
    uint32_t enumBits;  // enumerated length: effective key bits, or hash bits
    AlgorithmKind kind;
    uint32_t keyBits;    // KP_KEYLEN of a derived key (DES keys count their parity bits)
    uint32_t blockBits;  // KP_BLOCKLEN; 0 for hashes
    // Key bytes the OpenSSL cipher takes; a shorter derived key is repeated to
    // fill it (two-key triple DES is K1 K2 K1).
    uint32_t cipherKeyBytes;
    // OpenSSL names: a digest, or a cipher per mode (CBC, ECB, CFB with 8-bit feedback).
    const char* digest;
    const char* cbc;
    const char* ecb;
    const char* cfb8;
};

struct ProviderSpec {
    const char* name;
    const char* settingName;  // its name in the CRYVANE_CAPI_PROVIDERS setting
    uint32_t type;
    std::span<const AlgorithmSpec* const> algorithms;
};

// Every provider this layer knows, present on the machine or not.
std::span<const ProviderSpec> KnownProviders();
// Whether the machine has the provider (CRYVANE_CAPI_PROVIDERS, read on every call).
bool ProviderPresent(const ProviderSpec& provider);
// The provider's algorithm with that id, or null.
const AlgorithmSpec* FindAlgorithm(const ProviderSpec& provider, AlgId id);

}  // namespace cv::capi
