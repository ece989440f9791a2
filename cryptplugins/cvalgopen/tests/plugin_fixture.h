#pragma once
// Loads the built cvalgopen.so from the installation folder and reaches it
// only through CryptPluginEntry, as the cipher host does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_types.h"
#include "tests/support/build_paths.h"

namespace cvalgopen::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

class PluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Load(); }
    static void TearDownTestSuite() { Unload(); }

    static void Load() {
        const std::string path = cv::testing::DistDir() + "/CryptPlugins/cvalgopen.so";
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        auto entry = reinterpret_cast<CryptPluginEntryFn>(dlsym(module_, "CryptPluginEntry"));
        ASSERT_NE(entry, nullptr);
        table_ = {};
        ASSERT_EQ(entry(&table_), 0u);
    }

    static void Unload() {
        if (module_ == nullptr) return;
        table_.End();
        dlclose(module_);
        module_ = nullptr;
    }

    // An algorithm whose OpenSSL provider is missing on this machine is not
    // offered; its tests skip rather than fail.
    static bool Offered(const CryptGuid& algorithm, uint32_t mode) {
        CryptAlgoInfo info{};
        return table_.QueryAlgoMode(algorithm, mode, &info) == 0;
    }

    // A context destroyed at the end of the test.
    CryptPluginContext Create(const CryptGuid& algorithm, uint32_t mode) {
        CryptPluginContext context = 0;
        EXPECT_EQ(table_.CreateContext(&context, algorithm, mode), 0u);
        created_.push_back(context);
        return context;
    }

    CryptPluginContext CreateKeyed(const CryptGuid& algorithm, uint32_t mode, const Bytes& key) {
        CryptPluginContext context = Create(algorithm, mode);
        EXPECT_EQ(table_.LoadKey(context, key.data(), static_cast<uint32_t>(key.size())), 0u);
        return context;
    }

    void TearDown() override {
        for (CryptPluginContext context : created_) table_.DestroyContext(context);
    }

    std::vector<CryptPluginContext> created_;

public:
    static inline void* module_ = nullptr;
    static inline CryptPluginTable table_{};
};

}  // namespace cvalgopen::test
