// The host configures its logger when the library is loaded, so this test
// loads it itself, in a child process for each setting, after pointing the
// registry at a log file of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cvcipher/crypt_types.h"
#include "cvcipher/tests/test_plugin_ids.h"
#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/build_paths.h"

namespace {

template <typename Fn>
Fn Bind(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

// The calls of one decryption in a host loaded anew: 0 when every call gave
// what it should, else the number of the first that did not.
int DecryptOnce(const std::filesystem::path& folder) {
    void* library = dlopen((cv::testing::DistDir() + "/libcvcipher.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 1;
    const auto init = Bind<CryptStatus (*)(const char*)>(library, "Crypt_InitA");
    const auto end = Bind<void (*)()>(library, "Crypt_End");
    const auto create = Bind<CryptStatus (*)(CryptContextHandle*, CryptGuid, uint32_t)>(library, "Crypt_CreateContext");
    const auto loadKey = Bind<CryptStatus (*)(CryptContextHandle, const void*, uint32_t)>(library, "Crypt_LoadKey");
    const auto loadIv = Bind<CryptStatus (*)(CryptContextHandle, const void*, uint32_t)>(library, "Crypt_LoadIV");
    const auto decrypt = Bind<CryptStatus (*)(CryptContextHandle, void*, uint32_t)>(library, "Crypt_Decrypt");
    const auto destroy = Bind<CryptStatus (*)(CryptContextHandle)>(library, "Crypt_DestroyContext");
    if (!(init && end && create && loadKey && loadIv && decrypt && destroy)) return 2;
    if (init(folder.c_str()) != CRYPT_OK) return 3;
    CryptContextHandle handle = 0;
    if (create(&handle, kTestAlgoUnknown, CRYPT_MODE_CBC) != CRYPT_INVALID) return 4;
    if (create(&handle, kTestAlgoX, CRYPT_MODE_CBC) != CRYPT_OK) return 5;
    const uint8_t secret[16] = {0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3,
                                0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3};
    const uint8_t iv[kTestIvSize] = {};
    uint8_t sector[512] = {};
    if (loadKey(handle, secret, sizeof secret) != CRYPT_OK) return 6;
    if (loadIv(handle, iv, sizeof iv) != CRYPT_OK) return 7;
    if (decrypt(handle, sector, sizeof sector) != CRYPT_OK) return 8;
    if (destroy(handle) != CRYPT_OK) return 9;
    end();
    return 0;
}

// What a host loaded in a process of its own logs to `log` for one
// decryption: it sets its logger up only as it loads, once per process.
std::string LogOfOneDecryption(const std::filesystem::path& folder, const std::filesystem::path& log) {
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (child == 0) ::_exit(DecryptOnce(folder));
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    return text.str();
}

}  // namespace

// The decryption's line comes once per sector of a mounted disk, so it is
// written only while the host's trace value is set.
TEST(CipherHostLoggingTest, LogsLoadingKeyLengthsAndResultsButNeverKeyBytes) {
    cv::test::ScopedStateRoot root;
    ASSERT_TRUE(root.valid());
    const std::filesystem::path folder = root.path() / "CryptPlugins";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(
        std::filesystem::path(cv::testing::TestBinDir()) / "cvcipher_plugins" / "cvcipher_test_plugin_a.so",
        folder / "cvcipher_test_plugin_a.so");
    cv::reg::Key key;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kLoggingKey, key), 0u);
    for (const uint32_t trace : {0u, 1u}) {
        const std::filesystem::path log = root.path() / ("cvcipher-" + std::to_string(trace) + ".log");
        ASSERT_EQ(key.SetString("cvcipher", log.string()), 0u);
        ASSERT_EQ(key.SetDword("cvcipherTrace", trace), 0u);
        const std::string written = LogOfOneDecryption(folder, log);
        for (const std::string& expected :
             {"Loading plugin: " + (folder / "cvcipher_test_plugin_a.so").string() + "\n",
              std::string("FindAlgoPlugin failed OK\n"), std::string("Crypt_LoadKey: key length=16\n")})
            EXPECT_NE(written.find(expected), std::string::npos) << expected << " not in:\n" << written;
        EXPECT_EQ(written.find("Crypt_Decrypt returns 0\n") != std::string::npos, trace != 0) << written;
        EXPECT_EQ(written.find("C3C3"), std::string::npos);
        EXPECT_EQ(written.find("c3c3"), std::string::npos);
        EXPECT_EQ(written.find("\xC3\xC3"), std::string::npos);
    }
}
