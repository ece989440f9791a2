// Closing the management programs: absent, obeying the close request,
// ignoring it, of another user, or a link a user put in the socket's place.
// The programs here are stand-ins listening where the program listens
// (HubSocketOf), to show a program that never answers; tests/hub closes the
// real one.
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
#include "cvsetup/program_close.h"
#include "platform/base/hub_socket.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/unique_fd.h"

namespace cv::setup {
namespace {

namespace fs = std::filesystem;

// A program listening in the run folder of `uid`.
class StandInProgram {
public:
    explicit StandInProgram(uid_t uid) : path_(HubSocketOf(uid)) {
        fs::create_directories(path_.parent_path());
        listener_.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bound_ = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_.get(), 64) == 0 && ::pipe2(leave_, O_CLOEXEC) == 0;
    }
    ~StandInProgram() {
        Leave();
        ::shutdown(listener_.get(), SHUT_RDWR);  // wakes an accept still waiting
        if (serving_.joinable()) serving_.join();
        for (const int fd : leave_) {
            if (fd >= 0) ::close(fd);
        }
    }
    bool bound() const { return bound_; }

    // Serves connections until the close request comes, then goes away.
    void Obey() {
        serving_ = std::thread([this] {
            for (;;) {
                const UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
                if (!connection.valid()) return;
                uint32_t record[4] = {};
                if (::recv(connection.get(), record, sizeof record, 0) != 12) continue;
                if (le32toh(record[0]) == 0xC000 && record[1] == 0 && le32toh(record[2]) == 2) ++closeRequests;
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

    std::atomic<int> closeRequests{0};

private:
    fs::path path_;
    UniqueFd listener_;
    bool bound_ = false;
    int leave_[2] = {-1, -1};
    std::thread serving_;
};

using ErrorText = cv::test::CapturedStream;

TEST(ProgramCloseTest, AbsentProgramTakesNoWait) {
    test::ScopedStateRoot root;
    int pauses = 0;
    ErrorText errors;
    EXPECT_TRUE(CloseRunningPrograms([&] { ++pauses; }, errors.stream()));
    EXPECT_EQ(pauses, 0);
}

TEST(ProgramCloseTest, ObeyingProgramsGetOneCloseRequestEachAndTheInstallerGoesOn) {
    test::ScopedStateRoot root;
    StandInProgram user(4242);  // another user's program is found as well
    StandInProgram admin(0);
    ASSERT_TRUE(user.bound());
    ASSERT_TRUE(admin.bound());
    ASSERT_EQ(FindRunningPrograms().size(), 2u);
    user.Obey();
    admin.Obey();
    int pauses = 0;
    ErrorText errors;
    EXPECT_TRUE(CloseRunningPrograms(
        [&] {
            ++pauses;
            PollInterval();
        },
        errors.stream()));
    EXPECT_LT(pauses, kPollLimit - 1);
    EXPECT_EQ(user.closeRequests, 1);
    EXPECT_EQ(admin.closeRequests, 1);
    EXPECT_EQ(errors.Text(), "");
}

// A program that accepts nothing, or accepts and never reads.
class IgnoringProgramTest : public ::testing::TestWithParam<bool> {};

TEST_P(IgnoringProgramTest, IsNamedAfterTheFullWait) {
    test::ScopedStateRoot root;
    StandInProgram program(::geteuid());
    ASSERT_TRUE(program.bound());
    if (GetParam()) program.AcceptAndIgnore();
    int pauses = 0;
    ErrorText errors;
    EXPECT_FALSE(CloseRunningPrograms([&] { ++pauses; }, errors.stream()));
    EXPECT_EQ(pauses, kPollLimit - 1);
    EXPECT_NE(errors.Text().find("did not close"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, IgnoringProgramTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AcceptsNeverReads" : "NeverAccepts"; });

TEST(ProgramCloseTest, LinkInTheSocketsPlaceIsNoProgram) {
    test::ScopedStateRoot root;
    StandInProgram elsewhere(4141);
    ASSERT_TRUE(elsewhere.bound());
    const fs::path folder = HubSocketOf(4242).parent_path();
    fs::create_directories(folder);
    fs::create_symlink(HubSocketOf(4141), HubSocketOf(4242));
    fs::create_directories(HubSocketOf(4343).parent_path().parent_path());
    fs::create_directory_symlink(HubSocketOf(4141).parent_path(), HubSocketOf(4343).parent_path());
    const auto programs = FindRunningPrograms();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs.front(), HubSocketOf(4141));
}

}  // namespace
}  // namespace cv::setup
