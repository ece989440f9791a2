// The host configures its logger when the library is loaded, so this test
// loads it itself, after pointing the registry at a log file of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cvcipher/crypt_types.h"
#include "cvcipher/tests/test_plugin_ids.h"
#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "tests/support/logger_scratch_root.h"

namespace {

template <typename Fn>
Fn Bind(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

TEST(CipherHostLoggingTest, LogsLoadingKeyLengthsAndResultsButNeverKeyBytes) {
    cv::testing::ScratchRoot root;
    ASSERT_TRUE(root.valid());
    const std::filesystem::path log = root.path() / "cvcipher.log";
    const std::filesystem::path folder = root.path() / "CryptPlugins";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(
        std::filesystem::path(CRYVANE_TEST_BIN_DIR) / "cvcipher_plugins" / "cvcipher_test_plugin_a.so",
        folder / "cvcipher_test_plugin_a.so");
    cv::reg::Key key;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kLoggingKey, key), 0u);
    ASSERT_EQ(key.SetString("cvcipher", log.string()), 0u);

    void* library = dlopen(CRYVANE_DIST_DIR "/libcvcipher.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto init = Bind<CryptStatus (*)(const char*)>(library, "Crypt_InitA");
    const auto end = Bind<void (*)()>(library, "Crypt_End");
    const auto create = Bind<CryptStatus (*)(CryptContextHandle*, CryptGuid, uint32_t)>(library, "Crypt_CreateContext");
    const auto loadKey = Bind<CryptStatus (*)(CryptContextHandle, const void*, uint32_t)>(library, "Crypt_LoadKey");
    const auto loadIv = Bind<CryptStatus (*)(CryptContextHandle, const void*, uint32_t)>(library, "Crypt_LoadIV");
    const auto decrypt = Bind<CryptStatus (*)(CryptContextHandle, void*, uint32_t)>(library, "Crypt_Decrypt");
    const auto destroy = Bind<CryptStatus (*)(CryptContextHandle)>(library, "Crypt_DestroyContext");
    ASSERT_TRUE(init && end && create && loadKey && loadIv && decrypt && destroy);

    ASSERT_EQ(init(folder.c_str()), CRYPT_OK);
    CryptContextHandle handle = 0;
    EXPECT_EQ(create(&handle, kTestAlgoUnknown, CRYPT_MODE_CBC), CRYPT_INVALID);
    ASSERT_EQ(create(&handle, kTestAlgoX, CRYPT_MODE_CBC), CRYPT_OK);
    const uint8_t secret[16] = {0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3,
                                0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3};
    const uint8_t iv[kTestIvSize] = {};
    uint8_t sector[512] = {};
    ASSERT_EQ(loadKey(handle, secret, sizeof secret), CRYPT_OK);
    ASSERT_EQ(loadIv(handle, iv, sizeof iv), CRYPT_OK);
    ASSERT_EQ(decrypt(handle, sector, sizeof sector), CRYPT_OK);
    ASSERT_EQ(destroy(handle), CRYPT_OK);
    end();
    dlclose(library);

    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    const std::string written = text.str();
    for (const std::string& expected :
         {"Loading plugin: " + (folder / "cvcipher_test_plugin_a.so").string() + "\n",
          std::string("FindAlgoPlugin failed OK\n"), std::string("Crypt_LoadKey: key length=16\n"),
          std::string("Crypt_Decrypt returns 0\n")})
        EXPECT_NE(written.find(expected), std::string::npos) << expected << " not in:\n" << written;
    EXPECT_EQ(written.find("C3C3"), std::string::npos);
    EXPECT_EQ(written.find("c3c3"), std::string::npos);
    EXPECT_EQ(written.find("\xC3\xC3"), std::string::npos);
}
