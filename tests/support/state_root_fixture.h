#pragma once
// A test fixture with its own CRYVANE_ROOT, so named objects and records
// never meet those of other tests running at the same time.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/support/scoped_state_root.h"

class StateRootTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<cv::test::ScopedStateRoot>();
        ASSERT_TRUE(root_->valid());
    }
    void TearDown() override { root_.reset(); }

    const std::filesystem::path& root() const { return root_->path(); }

private:
    std::unique_ptr<cv::test::ScopedStateRoot> root_;
};
