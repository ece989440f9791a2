// Closing the remote-administration tray: absent, obeying the close command,
// ignoring it, of another user, or a link a user put in the socket's place.
#include <gtest/gtest.h>
#include <endian.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cvsetup/tests/captured_stream.h"
#include "cvsetup/tray_close.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/unique_fd.h"

namespace cv::setup {
namespace {

namespace fs = std::filesystem;

// A tray listening in the hub folder of `uid`.
class StandInTray {
public:
    StandInTray(const fs::path& root, const std::string& uid)
        : path_(root / "run/cryvane/hub" / uid / kTraySocketName) {
        fs::create_directories(path_.parent_path());
        listener_.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bound_ = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_.get(), 64) == 0 && ::pipe2(leave_, O_CLOEXEC) == 0;
    }
    ~StandInTray() {
        Leave();
        ::shutdown(listener_.get(), SHUT_RDWR);  // wakes an accept still waiting
        if (serving_.joinable()) serving_.join();
        for (const int fd : leave_) {
            if (fd >= 0) ::close(fd);
        }
    }
    bool bound() const { return bound_; }

    // Serves connections until the close command comes, then goes away.
    void Obey() {
        serving_ = std::thread([this] {
            for (;;) {
                const UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
                if (!connection.valid()) return;
                uint32_t record[4] = {};
                if (::recv(connection.get(), record, sizeof record, 0) != 12) continue;
                if (le32toh(record[0]) == 0x0111 && le32toh(record[1]) == 1302 && record[2] == 0) ++closeCommands;
                ::unlink(path_.c_str());  // gone: its socket no longer answers
                return;
            }
        });
    }

    // Takes every connection and keeps it, reading nothing, until Leave.
    void AcceptAndIgnore() {
        serving_ = std::thread([this] {
            std::vector<UniqueFd> kept;
            for (;;) {
                pollfd ready[2] = {{listener_.get(), POLLIN, 0}, {leave_[0], POLLIN, 0}};
                if (::poll(ready, 2, -1) <= 0 || ready[1].revents != 0) return;
                kept.emplace_back(::accept(listener_.get(), nullptr, nullptr));
            }
        });
    }
    void Leave() {
        if (leave_[1] >= 0) (void)!::write(leave_[1], "x", 1);
    }

    std::atomic<int> closeCommands{0};

private:
    fs::path path_;
    UniqueFd listener_;
    bool bound_ = false;
    int leave_[2] = {-1, -1};
    std::thread serving_;
};

using ErrorText = cv::test::CapturedStream;

TEST(TrayCloseTest, AbsentTrayTakesNoWait) {
    test::ScopedStateRoot root;
    int pauses = 0;
    ErrorText errors;
    EXPECT_TRUE(CloseTrays([&] { ++pauses; }, errors.stream()));
    EXPECT_EQ(pauses, 0);
}

TEST(TrayCloseTest, ObeyingTrayGetsOneCloseCommandAndTheInstallerGoesOn) {
    test::ScopedStateRoot root;
    StandInTray tray(root.path(), "4242");  // another user's tray is found as well
    ASSERT_TRUE(tray.bound());
    ASSERT_EQ(FindTrays().size(), 1u);
    tray.Obey();
    int pauses = 0;
    ErrorText errors;
    EXPECT_TRUE(CloseTrays(
        [&] {
            ++pauses;
            PollInterval();
        },
        errors.stream()));
    EXPECT_LT(pauses, kPollLimit - 1);
    EXPECT_EQ(tray.closeCommands, 1);
    EXPECT_EQ(errors.Text(), "");
}

// A tray that accepts nothing, or accepts and never reads.
class IgnoringTrayTest : public ::testing::TestWithParam<bool> {};

TEST_P(IgnoringTrayTest, IsNamedAfterTheFullWait) {
    test::ScopedStateRoot root;
    StandInTray tray(root.path(), std::to_string(::geteuid()));
    ASSERT_TRUE(tray.bound());
    if (GetParam()) tray.AcceptAndIgnore();
    int pauses = 0;
    ErrorText errors;
    EXPECT_FALSE(CloseTrays([&] { ++pauses; }, errors.stream()));
    EXPECT_EQ(pauses, kPollLimit - 1);
    EXPECT_NE(errors.Text().find("did not close"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Trays, IgnoringTrayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AcceptsNeverReads" : "NeverAccepts"; });

TEST(TrayCloseTest, LinkInTheSocketsPlaceIsNoTray) {
    test::ScopedStateRoot root;
    StandInTray elsewhere(root.path(), "elsewhere");
    ASSERT_TRUE(elsewhere.bound());
    const fs::path folder = root.path() / "run/cryvane/hub/4242";
    fs::create_directories(folder);
    fs::create_symlink(root.path() / "run/cryvane/hub/elsewhere" / kTraySocketName, folder / kTraySocketName);
    fs::create_directory_symlink(root.path() / "run/cryvane/hub/elsewhere", root.path() / "run/cryvane/hub/4343");
    const auto trays = FindTrays();
    ASSERT_EQ(trays.size(), 1u);
    EXPECT_EQ(trays.front().parent_path().filename(), "elsewhere");
}

}  // namespace
}  // namespace cv::setup
