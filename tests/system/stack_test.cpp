/*
 * Builds and takes down each test's service stack. SetUp skips when loop devices or a needed
 * mkfs.ext4 are missing, opens the state root when asked, registers both services, runs
 * BeforeStart and only then starts them. TearDown prints the service logs of a failed test,
 * force-dismounts the listed letters and destroys the stack.
 */
#include "tests/system/stack_test.h"

#include <filesystem>
#include <iostream>

#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"

namespace cv::system_test {

// LetterCodes('D', 'F') gives "DEF"; when first is after last the result is empty.
std::string LetterCodes(char first, char last) {
    std::string codes;
    for (char letter = first; letter <= last; ++letter) codes += letter;
    return codes;
}

void StackTest::SetUp() {
    if (const std::string missing = test::MissingForLoopDevices(); !missing.empty()) GTEST_SKIP() << missing;
    if (needs_.ext4 && RunProgram({"mkfs.ext4", "-V"}) != 0) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    if (needs_.openRoot) std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    stack_ = std::make_unique<ServiceStack>();
    ASSERT_TRUE(stack_->installed()) << "registering CVDRV and cvguard failed";
    // When BeforeStart fails fatally, the services are registered but never started; TearDown
    // still runs because stack_ is set.
    BeforeStart();
    if (HasFatalFailure()) return;
    ASSERT_EQ(stack_->Start(), win32::kSuccess);
}

// Without a stack (the test was skipped before registering), there is nothing to dismount or stop.
void StackTest::TearDown() {
    if (!stack_) return;
    if (HasFailure()) std::cout << stack_->Logs();
    for (const char letter : needs_.dismount) Dismount(letter, true);
    stack_.reset();  // before the state root goes: nothing may stay mounted in it
}

}  // namespace cv::system_test
