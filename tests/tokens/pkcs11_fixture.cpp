/*
 * Prepares every PKCS #11 test: SetUp skips when no SoftHSM2 module is found, then builds the
 * SoftHSM2 and shim controls over the installation root and that module, installs each built
 * plug-in, and points the Token_PKCS logging value at pkcs.log under the root, which PluginLog
 * reads back whole. Serve starts a harness process that opens a plug-in with given settings and so
 * serves it, while ServerRequests addresses the server named by plugin, shim settings and
 * effective uid directly, without a harness in between.
 */
#include "tests/tokens/pkcs11_fixture.h"

#include <fstream>

#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "tests/tokens/raw_client.h"

namespace cv::token_test {

void Pkcs11Test::SetUp() {
    std::string why;
    const std::string module = SoftHsmModule(&why);
    // GTEST_SKIP only returns from this SetUp, so derived fixtures must check IsSkipped before
    // using softhsm_ or shim_, which stay empty.
    if (module.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(install_.valid());
    softhsm_.emplace(install_.root(), module);
    shim_.emplace(install_.root(), module);
    for (const char* build : kPkcsBuilds) install_.AddBuiltToken(std::string(build) + ".so");
    install_.AddBuiltToken("PkcsTokenRes.so");
    reg::Key logging;
    ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, kLoggingKey, logging), 0u);
    ASSERT_EQ(logging.SetString("Token_PKCS", (install_.root() / "pkcs.log").string()), 0u);
}

std::unique_ptr<HarnessProcess> Pkcs11Test::Serve(const std::string& plugin, const std::vector<uint8_t>& settings) {
    auto harness = std::make_unique<HarnessProcess>(install_);
    EXPECT_EQ(harness->Run("openhex " + plugin + " " + Hex(settings)), "0") << plugin;
    return harness;
}

TokenRequests Pkcs11Test::ServerRequests(const std::string& plugin) const {
    const std::vector<uint8_t> settings = ShimControl::Settings();
    // The server name includes the effective uid, so these requests reach the server of the user
    // running the test.
    return TokenRequests(
        ToServer(install_.ServerName(plugin, std::string(settings.begin(), settings.end()), ::geteuid())));
}

std::string Pkcs11Test::PluginLog() const {
    std::ifstream log(install_.root() / "pkcs.log");
    return std::string(std::istreambuf_iterator<char>(log), {});
}

}  // namespace cv::token_test
