// No local user freezes or crowds out the driver host for everyone else: a
// client that stops reading its answers holds up no other user's dismount,
// no mount of root's and not the host's stop; and one user's mounts leave
// drive letters for the others and for root. Run as arbitrary users (no
// passwd entries): a victim with a disk of their own on K:, and an attacker.
// Needs root, FUSE and loop devices.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "cvdrv/cvdrv_ioctl.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "platform/registry/registry.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/raw_connection.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"

namespace cv::system_test {
namespace {

constexpr uid_t kVictim = 62011;
constexpr uid_t kAttacker = 62012;
constexpr uint64_t kVolumeSize = 16ull << 20;
constexpr const char* kPassword = "a passphrase of theirs 3";
// What each step of the others is given: a few seconds (a client that stops
// reading used to hold them for as long as it liked).
constexpr int kPrompt = 15;
constexpr int kBound = 60;
// The machine's settings here: 3 disks a user, and the last 20 free letters
// kept for root (the victim's disk leaves 23).
constexpr uint32_t kDisksPerUser = 3;
constexpr uint32_t kLettersKeptForRoot = 20;
constexpr uint32_t kNoResources = 1450;  // STATUS_INSUFFICIENT_RESOURCES

bool HungUp(int fd) {
    pollfd connection{fd, 0, 0};
    return ::poll(&connection, 1, 0) == 1 && (connection.revents & (POLLHUP | POLLERR)) != 0;
}

// Bytes the host sent that wait unread in the connection.
int Unread(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// Sends cheap calls a few at a time and reads none of their answers, until
// the host's answers no longer arrive: its side of the connection is full.
// The calls' tags are 1, 2, ...; the next one free goes to `tag`.
bool FillAnswers(int fd, uint64_t& tag) {
    int before = -1;
    for (int round = 0; round < 20000; ++round) {
        for (int i = 0; i < 8; ++i) {
            if (!RawSend(fd, cvdrv::IOCTL_DISK_GET_MOUNT_MAP, {}, ++tag, 8)) return false;
        }
        ::usleep(20000);
        const int now = Unread(fd);
        if (now < 0) return false;
        if (now == before) return true;
        before = now;
    }
    return false;
}

class Crowding : public StackTest {
protected:
    Crowding() : StackTest({.openRoot = true, .dismount = LetterCodes('C', 'Z')}) {}
    void BeforeStart() override {
        reg::Key parameters;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, "System\\CurrentControlSet\\Services\\cvdrv\\Parameters",
                                   parameters),
                  win32::kSuccess);
        ASSERT_EQ(parameters.SetDword("DisksPerUser", kDisksPerUser), win32::kSuccess);
        ASSERT_EQ(parameters.SetDword("LettersKeptForRoot", kLettersKeptForRoot), win32::kSuccess);
    }
    void SetUp() override {
        StackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const auto image = UsersImage(kVictim, "disk");
        ASSERT_EQ(AsUser(kVictim, [&image] { return MountImage('K', image, kPassword, false); }), 0u);
    }

    uint32_t AsUser(uid_t uid, const std::function<uint32_t()>& body, int seconds = kBound) {
        return InChild(seconds, body, uid);
    }

    std::filesystem::path UsersFolder(uid_t uid) {
        const auto folder = root_.path() / std::to_string(uid);
        std::filesystem::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
        return folder;
    }
    // A new image of the user's own (0600, in a folder of theirs).
    std::filesystem::path UsersImage(uid_t uid, const std::string& name) {
        const auto image = UsersFolder(uid) / (name + ".img");
        MakeImageFile(image, kPassword, kVolumeSize, 0600);
        EXPECT_EQ(::chown(image.c_str(), uid, uid), 0);
        return image;
    }
};

// The attacker fills its connection with answers it never reads and has a
// dismount of a free letter answered by the control worker, again and again
// (the host ends such a connection within a few seconds; the attacker
// connects anew). Meanwhile the victim dismounts, root mounts, and the host
// stops, each promptly.
TEST_F(Crowding, AClientThatStopsReadingHoldsUpNobody) {
    const auto holding = UsersFolder(kAttacker) / "holding";
    const auto hungUp = UsersFolder(kAttacker) / "hung-up";
    const auto rootsImage = UsersImage(0, "roots");
    UserProcess flooder(kAttacker, [&](const std::function<bool()>& stopping) -> uint32_t {
        while (!stopping()) {
            const int fd = RawOpen();
            uint64_t tag = 0;
            if (fd >= 0 && FillAnswers(fd, tag) && RawSend(fd, cvdrv::IOCTL_DISK_UNMOUNT, {'W'}, ++tag)) {
                std::ofstream(holding).close();
                while (!stopping() && !HungUp(fd)) ::usleep(10000);
                std::filesystem::remove(holding);
                if (!stopping()) std::ofstream(hungUp).close();
            }
            if (fd >= 0) ::close(fd);
            ::usleep(10000);
        }
        return 0;
    });
    const auto await = [](const std::filesystem::path& note) {
        for (int i = 0; i < kBound * 100 && !std::filesystem::exists(note); ++i) ::usleep(10000);
        return std::filesystem::exists(note);
    };
    const auto awaitHolding = [&] { return await(holding); };

    ASSERT_TRUE(awaitHolding()) << "the attacker never held a connection full of answers";
    EXPECT_EQ(AsUser(
                  kVictim, [] { return Dismount('K', false); }, kPrompt),
              0u)
        << "the victim's dismount";
    ASSERT_TRUE(awaitHolding());
    EXPECT_EQ(AsUser(
                  0, [&] { return MountImage('R', rootsImage, kPassword, false); }, kPrompt),
              0u)
        << "root's mount";
    EXPECT_TRUE(await(hungUp)) << "the host ends a connection that does not drain";
    ASSERT_TRUE(awaitHolding());
    const pid_t host = ServiceStack::ProcessOf("CVDRV");
    ASSERT_GT(host, 0);
    ASSERT_EQ(::kill(host, SIGTERM), 0);
    EXPECT_TRUE(AwaitEnd(host, kPrompt)) << "the host's stop";
    EXPECT_EQ(flooder.Finish(), 0u);
}

// Copies of one small image on every free letter: the attacker's fourth disk
// is refused, and so is the victim's second, on one of the letters kept for
// root; root still mounts there.
TEST_F(Crowding, NoUserTakesEveryLetter) {
    std::vector<std::filesystem::path> copies;
    for (int i = 0; i < 4; ++i) copies.push_back(UsersImage(kAttacker, "copy" + std::to_string(i)));
    const uint32_t taken = AsUser(kAttacker, [&copies]() -> uint32_t {
        uint32_t mounted = 0, refused = 0;
        for (size_t i = 0; i < copies.size(); ++i) {
            const uint32_t error = MountImage(char('L' + i), copies[i], kPassword, false);
            mounted += error == 0;
            refused += error == kNoResources;
        }
        return mounted * 10 + refused;
    });
    EXPECT_EQ(taken, 31u) << "three mounted, one refused";
    const auto second = UsersImage(kVictim, "second");
    EXPECT_EQ(AsUser(kVictim, [&] { return MountImage('P', second, kPassword, false); }), kNoResources);
    EXPECT_EQ(MountImage('P', UsersImage(0, "roots"), kPassword, false), 0u) << "root's mount";
    const auto slot = [](char letter) { return uint64_t{1} << (letter - 'C'); };
    EXPECT_EQ(MountMap(), slot('K') | slot('L') | slot('M') | slot('N') | slot('P'));
}

}  // namespace
}  // namespace cv::system_test
