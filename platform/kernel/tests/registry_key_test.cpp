/*
 * Checks that RegistryKey, given a \Registry\Machine path, reads values written through cv::reg
 * under the local-machine hive, with value names matched without regard to case. Each test points
 * the state-root environment variable at a fresh temporary folder, so the registry starts empty
 * and is removed afterwards.
 */
#include "platform/kernel/registry_key.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace cv::kernel {
namespace {

class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cv-kernel-reg-XXXXXX";
        // mkdtemp replaces the XXXXXX of pattern in place and returns it; root_ copies it before
        // pattern goes out of scope.
        root_ = mkdtemp(pattern);
        // The final 1 overwrites any value already in the environment.
        setenv("CRYVANE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CRYVANE_ROOT");
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
};

TEST_F(RegistryKeyTest, ReadsTheMachineHiveByKernelPath) {
    cv::reg::Key key;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine,
                                   "System\\CurrentControlSet\\Services\\cvdrv\\Parameters", key),
              0u);
    ASSERT_EQ(key.SetDword("EnableLog", 7), 0u);
    ASSERT_EQ(key.SetString("LogFileName", "/tmp/x"), 0u);

    RegistryKey opened;
    ASSERT_EQ(RegistryKey::Open(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\cvdrv\\Parameters", opened),
              STATUS_SUCCESS);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(opened.QueryValue("EnableLog", type, data), STATUS_SUCCESS);
    EXPECT_EQ(type, cv::reg::kDword);
    // A DWORD comes back as four bytes, low byte first.
    EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
    // Text comes back wide, with its terminator, as the driver reads it.
    ASSERT_EQ(opened.QueryValue("logfilename", type, data), STATUS_SUCCESS);
    // The stored name was LogFileName but the query used logfilename; each character fills two
    // bytes, low byte first.
    EXPECT_EQ(data, (std::vector<uint8_t>{'/', 0, 't', 0, 'm', 0, 'p', 0, '/', 0, 'x', 0, 0, 0}));
    EXPECT_EQ(opened.QueryValue("Missing", type, data), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryKeyTest, MissingKeysAndForeignRootsAreNotFound) {
    RegistryKey key;
    EXPECT_EQ(RegistryKey::Open(u"\\Registry\\Machine\\System\\Nothing", key), STATUS_OBJECT_NAME_NOT_FOUND);
    // Only the Machine root maps to a hive; a User path is reported as not found.
    EXPECT_EQ(RegistryKey::Open(u"\\Registry\\User\\Software", key), STATUS_OBJECT_NAME_NOT_FOUND);
    // A root with nothing after the separator names no key.
    EXPECT_EQ(RegistryKey::Open(u"\\Registry\\Machine\\", key), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
}  // namespace cv::kernel
