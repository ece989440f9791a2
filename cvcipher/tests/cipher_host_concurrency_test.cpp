// Many threads create, use and destroy contexts while others keep using
// long-lived contexts and probing handles that are never valid: every thread
// must keep seeing its own context, and nothing leaks. (Using a context while
// another thread destroys it is the caller's fault, as with any handle.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cvcipher/tests/host_fixture.h"

namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 400;
constexpr int kProbers = 4;

// One worker's life: its own key, so a handle mixed up with another thread's
// context shows as a wrong ciphertext.
void Work(int id, std::atomic<int>& failures) {
    const std::vector<uint8_t> key(16, static_cast<uint8_t>(id + 1));
    const uint8_t iv[kTestIvSize] = {};
    for (int round = 0; round < kRounds; ++round) {
        CryptContextHandle handle = 0;
        if (Crypt_CreateContext(&handle, kTestAlgoX, CRYPT_MODE_CBC) != CRYPT_OK) {
            ++failures;
            continue;
        }
        uint8_t data[64] = {};
        bool ok = Crypt_LoadKey(handle, key.data(), 16) == CRYPT_OK &&
                  Crypt_LoadIV(handle, iv, sizeof iv) == CRYPT_OK &&
                  Crypt_Encrypt(handle, data, sizeof data) == CRYPT_OK;
        // With a zero IV and zero data the result is the key itself.
        for (uint8_t byte : data) ok = ok && byte == key[0];
        if (Crypt_DestroyContext(handle) != CRYPT_OK) ok = false;
        if (!ok) ++failures;
    }
}

// Lookups while the others churn: the prober's own context always answers
// with its own IV, handles out of range never answer.
void Probe(CryptContextHandle own, uint8_t mark, const std::atomic<bool>& stop, std::atomic<int>& failures) {
    uint8_t iv[kTestIvSize];
    std::memset(iv, mark, sizeof iv);
    if (Crypt_LoadIV(own, iv, sizeof iv) != CRYPT_OK) ++failures;
    while (!stop) {
        std::memset(iv, 0, sizeof iv);
        if (Crypt_RetrieveIV(own, iv) != CRYPT_OK || iv[0] != mark || iv[kTestIvSize - 1] != mark) ++failures;
        if (Crypt_RetrieveIV(0, iv) != CRYPT_INVALID || Crypt_RetrieveIV(1000, iv) != CRYPT_INVALID) ++failures;
    }
}

}  // namespace

TEST_F(CipherHostTest, ConcurrentCreateUseDestroyAndLookups) {
    InitWith({kA});
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> probers;
    std::vector<CryptContextHandle> own(kProbers);
    for (int i = 0; i < kProbers; ++i) {
        ASSERT_EQ(Crypt_CreateContext(&own[i], kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
        probers.emplace_back(Probe, own[i], static_cast<uint8_t>(0xE0 + i), std::cref(stop), std::ref(failures));
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(Work, i, std::ref(failures));
    for (auto& worker : workers) worker.join();
    stop = true;
    for (auto& prober : probers) prober.join();
    for (CryptContextHandle handle : own) EXPECT_EQ(Crypt_DestroyContext(handle), CRYPT_OK);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(LiveContexts(kA), 0);
}
