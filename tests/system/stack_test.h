#pragma once
// A test over the installed disk road of its own state root: before each
// test the driver and the mount service are registered and started; after
// it the letters the test may have used are force-dismounted (the service
// logs printed when it failed) and both services stopped, before the state
// root goes, so nothing stays mounted in it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/scoped_state_root.h"
#include "tests/system/service_stack.h"

namespace cv::system_test {

struct StackNeeds {
    bool ext4 = false;       // skipped without mkfs.ext4: the test formats disks with ext4
    bool openRoot = false;   // the state root open to every user (0755), as "/" is: clients run as other users
    std::string dismount{};  // the letter codes force-dismounted after each test
};

// The letter codes from `first` to `last`.
std::string LetterCodes(char first, char last);

class StackTest : public ::testing::Test {
protected:
    explicit StackTest(StackNeeds needs) : needs_(std::move(needs)) {}

    // Skips without loop devices (or mkfs.ext4 when needed); a test's own
    // SetUp calls it first and stops when it skipped or failed.
    void SetUp() override;
    void TearDown() override;
    // Runs between registering the services and starting them.
    virtual void BeforeStart() {}

    test::ScopedStateRoot root_;
    std::unique_ptr<ServiceStack> stack_;

private:
    StackNeeds needs_;
};

}  // namespace cv::system_test
