#pragma once
// Tests that run against the real cipher host with the cipher plug-ins of the
// build's installation folder, in a state root of their own (so the host's
// logging settings come from an empty registry).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "cvcipher/crypt_api.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/build_paths.h"

namespace cv::testing {

class CipherHostEnvironment : public ::testing::Environment {
public:
    // `plugins`: the folder the host loads its plug-ins from.
    explicit CipherHostEnvironment(std::string plugins = cv::testing::DistDir() + "/CryptPlugins")
        : plugins_(std::move(plugins)) {}

    void SetUp() override {
        root_ = std::make_unique<cv::test::ScopedStateRoot>();
        ASSERT_EQ(Crypt_InitA(plugins_.c_str()), CRYPT_OK);
    }
    void TearDown() override {
        Crypt_End();
        root_.reset();
    }

private:
    std::string plugins_;
    std::unique_ptr<cv::test::ScopedStateRoot> root_;
};

}  // namespace cv::testing
