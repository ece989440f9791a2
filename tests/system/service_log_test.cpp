// The mount service's log holds the service's own lines and those of the
// volume engine running in it: every line goes through the bounded writer, so
// the log stays 0640 and below its limit, and no line is written through a
// link put at its name. Needs root, FUSE and loop devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/support/image_fixture.h"
#include "platform/base/bounded_log.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr char kLetter = 'L';
// The engine's line when no algorithm opens a header.
constexpr const char* kEngineLine = "All known algorithms had been tried";

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServiceLog : public StackTest {
protected:
    ServiceLog() : StackTest({.dismount = {kLetter}}) {}
    void SetUp() override {
        StackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // An image no password opens: the engine in the service logs while it tries.
        cvguard::testing::WriteFile(garbage(), cvguard::testing::Pattern(1 << 20, 9));
    }
    fs::path garbage() const { return root_.path() / "garbage.img"; }
};

TEST_F(ServiceLog, TheEnginesLinesStayBoundedPrivateAndNeverFollowALink) {
    const fs::path log = ServiceStack::MountServiceLog();
    // As a log left readable by all, its lines at the limit.
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    ASSERT_EQ(::truncate(log.c_str(), off_t(kLogFileLimit) - 1), 0);
    EXPECT_NE(MountImage(kLetter, garbage(), "no password opens it", false), win32::kSuccess);
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_LT(uint64_t(info.st_size), kLogFileLimit);
    EXPECT_NE(Text(log).find(kEngineLine), std::string::npos);
    ASSERT_EQ(::stat((log.string() + ".old").c_str(), &info), 0);
    EXPECT_GE(uint64_t(info.st_size), kLogFileLimit - 1);

    // A link at the log's name: neither the service nor the engine writes through it.
    const fs::path target = root_.path() / "target";
    std::ofstream(target).flush();
    fs::remove(log);
    fs::create_symlink(target, log);
    EXPECT_NE(MountImage(kLetter, garbage(), "no password opens it", false), win32::kSuccess);
    EXPECT_EQ(fs::file_size(target), 0u);
    fs::remove(log);
}

}  // namespace
}  // namespace cv::system_test
