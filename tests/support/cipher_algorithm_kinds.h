#pragma once
// Volume tests run against the real cipher host with the cryptlib plug-in of
// the build's installation folder, in a state root of their own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cvcipher/crypt_api.h"
#include "tests/support/cipher_host_environment.h"

namespace cv::volume::testing {

using cv::testing::CipherHostEnvironment;

// The host's algorithms that work as CBC ciphers, and the unkeyed hashes, in host order.
struct AlgorithmKinds {
    std::vector<CryptGuid> ciphers;
    std::vector<CryptGuid> hashes;
};

inline AlgorithmKinds QueryAlgorithmKinds() {
    AlgorithmKinds kinds;
    uint32_t count = 0;
    if (Crypt_QueryAlgoList(nullptr, &count) != CRYPT_OK) return kinds;
    std::vector<CryptGuid> all(count);
    if (Crypt_QueryAlgoList(all.data(), &count) != CRYPT_OK) return kinds;
    for (const CryptGuid& algorithm : all) {
        CryptAlgoInfo info{};
        if (Crypt_QueryAlgoMode(algorithm, CRYPT_MODE_CBC, &info) == CRYPT_OK) kinds.ciphers.push_back(algorithm);
        // MACs also answer for mode 0 but need a key of their own: no header can use them.
        if (Crypt_QueryAlgoMode(algorithm, CRYPT_MODE_NONE, &info) == CRYPT_OK && info.keySize == 0) {
            kinds.hashes.push_back(algorithm);
        }
    }
    return kinds;
}

}  // namespace cv::volume::testing
