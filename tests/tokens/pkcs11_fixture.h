#pragma once
// The PKCS #11 plug-ins in an installation of their own, over SoftHSM2
// tokens of the test with the shim module between: the plug-ins open with
// the shim as their settings. Skips where SoftHSM2 is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/tokens/harness_process.h"
#include "tests/tokens/softhsm_tokens.h"
#include "tests/tokens/token_installation.h"
#include "tests/tokens/token_requests.h"

namespace cv::token_test {

inline constexpr const char* kPkcsBuilds[] = {"pkcs11",  "cvslota", "cvslotb", "cvslotc", "cvslotd", "cvslote",
                                              "cvslotg", "cvsloth", "cvsloti", "cvslotj", "cvslotk"};

class Pkcs11Test : public ::testing::Test {
protected:
    void SetUp() override;

    // A harness that opened the plug-in with these settings (the shim's by
    // default): the server of that plug-in.
    std::unique_ptr<HarnessProcess> Serve(const std::string& plugin = "pkcs11.so",
                                          const std::vector<uint8_t>& settings = ShimControl::Settings());
    // Requests straight to the server of the plug-in with the shim's settings.
    TokenRequests ServerRequests(const std::string& plugin = "pkcs11.so") const;
    // The plug-ins' log.
    std::string PluginLog() const;

    TokenInstallation install_;
    std::optional<SoftHsm> softhsm_;
    std::optional<ShimControl> shim_;
};

}  // namespace cv::token_test
