#pragma once
// Tests that run against the real cipher host with the cipher plug-ins of the
// build's installation folder, in a state root of their own (so the host's
// logging settings come from an empty registry).
#include <gtest/gtest.h>

#include <memory>

#include "cvcipher/crypt_api.h"
#include "tests/support/logger_scratch_root.h"

namespace cv::testing {

class CipherHostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = std::make_unique<ScratchRoot>();
        ASSERT_EQ(Crypt_InitA(CRYVANE_DIST_DIR "/CryptPlugins"), CRYPT_OK);
    }
    void TearDown() override {
        Crypt_End();
        root_.reset();
    }

private:
    std::unique_ptr<ScratchRoot> root_;
};

}  // namespace cv::testing
