#pragma once
// Gives each test its own CRYVANE_ROOT, so named objects and records never
// meet those of other tests running at the same time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

class StateRootTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rtlib-root-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("CRYVANE_ROOT", pattern, 1);
    }
    void TearDown() override {
        unsetenv("CRYVANE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path root_;
};
