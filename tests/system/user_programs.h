#pragma once
// The programs of users on an installed disk road: the driver host and the
// mount service started under the state root, the installation's cipher
// host loaded, a home folder of one user, and each step of a test run as a
// user in a child that writes a program log of that user's own. Needs root,
// FUSE and loop devices.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/scoped_state_root.h"
#include "tests/system/service_stack.h"

namespace cv::system_test {

class UserPrograms {
public:
    UserPrograms() = default;
    // Dismounts what is left, stops the services, ends the cipher host.
    ~UserPrograms();
    UserPrograms(const UserPrograms&) = delete;
    UserPrograms& operator=(const UserPrograms&) = delete;

    // What the machine lacks for the road and `tools` (empty: nothing).
    static std::string Missing(std::initializer_list<const char*> tools);
    // Starts the road under `root` (the state root, made readable to all),
    // with `root`/home owned by `user`; `users` write logs besides root.
    // Empty when it runs, else what failed.
    std::string Start(const std::filesystem::path& root, uid_t user, std::vector<uid_t> users);

    // body() as `uid` (0: root) in a child with a program log of that user's,
    // with the supplementary `groups`; kChildTimedOut when it did not end
    // within `seconds`.
    uint32_t As(uid_t uid, const std::function<uint32_t()>& body, int seconds = 120,
                const std::vector<gid_t>& groups = {}) const;
    // The services' logs and what the programs of all users logged.
    std::string Logs() const;
    std::string ProgramLogs() const;
    const std::filesystem::path& home() const { return home_; }
    bool started() const { return stack_ != nullptr; }

private:
    std::filesystem::path home_, logs_;
    std::vector<uid_t> users_;
    std::unique_ptr<ServiceStack> stack_;
};

// A test on the road for `kUser` (with `kOther` beside), formatting through
// FAT and NTFS: skipped where the machine lacks the road or the tools.
template <uid_t kUser, uid_t kOther>
class UserProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = UserPrograms::Missing({"mkfs.fat", "mkfs.ntfs", "fusefat", "ntfs-3g"});
            !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_EQ(programs_.Start(root_.path(), kUser, {kUser, kOther}), "");
    }
    void TearDown() override {
        if (HasFailure() && programs_.started()) std::cout << programs_.Logs();
    }
    std::string Logs() const { return programs_.ProgramLogs(); }
    uint32_t As(uid_t uid, const std::function<uint32_t()>& body) const { return programs_.As(uid, body); }

    cv::test::ScopedStateRoot root_;
    UserPrograms programs_;
};

// A user's process that holds `file` open (a folder too) until it is finished.
std::unique_ptr<class UserProcess> HoldOpen(uid_t uid, const std::filesystem::path& file);

}  // namespace cv::system_test
