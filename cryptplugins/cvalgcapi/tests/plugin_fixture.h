#pragma once
// Calls the plug-in's slots directly, on a machine whose providers the test
// chooses (CRYVANE_CAPI_PROVIDERS), with the row table rebuilt for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cryptplugins/cvalgcapi/algorithm_rows.h"
#include "cryptplugins/cvalgcapi/cvalgcapi_guids.h"
#include "cryptplugins/cvalgcapi/plugin_slots.h"
#include "tests/support/capi_vectors.h"
#include "tests/support/hex.h"

namespace cvalgcapi::test {

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override { Machine(nullptr); }
    void TearDown() override {
        for (CryptPluginContext context : contexts_) EXPECT_EQ(CSPDestroyContext(context), CRYPT_OK);
        unsetenv("CRYVANE_CAPI_PROVIDERS");
    }

    // null: the default machine (Base, Enhanced and AES providers).
    static void Machine(const char* providers) {
        if (providers) {
            setenv("CRYVANE_CAPI_PROVIDERS", providers, 1);
        } else {
            unsetenv("CRYVANE_CAPI_PROVIDERS");
        }
        CSPInitialize();
    }

    // A context destroyed at the end of the test; 0 when creation failed.
    CryptPluginContext Create(const CryptGuid& algorithm, uint32_t mode, CryptStatus expected = CRYPT_OK) {
        CryptPluginContext context = 0;
        EXPECT_EQ(CSPCreateContext(&context, algorithm, mode), expected);
        if (context) contexts_.push_back(context);
        return context;
    }
    CryptPluginContext Keyed(const CryptGuid& algorithm) {
        CryptPluginContext context = Create(algorithm, CRYPT_MODE_CBC);
        EXPECT_EQ(CSPLoadKey(context, cv::capi::test::kMaterial, std::strlen(cv::capi::test::kMaterial)), CRYPT_OK);
        return context;
    }

    static std::vector<uint8_t> Plain(size_t size) {
        std::vector<uint8_t> plain(size);
        for (size_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(0x40 + i);
        return plain;
    }
    static std::vector<uint8_t> Iv() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; }

    std::vector<CryptPluginContext> contexts_;
};

}  // namespace cvalgcapi::test
