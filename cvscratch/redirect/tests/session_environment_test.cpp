// The temporary folder handed to the session: on a private session bus with
// a stand-in service manager, SetEnvironment reaches the manager and the
// bus's activation environment gives the folder to services it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cvscratch/redirect/session_environment.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/user_root.h"

namespace cv::scratch::testing {
namespace {

namespace fs = std::filesystem;
using volume::testing::UserRootTest;

// Polls up to 100 times, 50 ms apart (about 5 s), and checks once more after the loop, so a file
// that appears during the last sleep still counts.
bool WaitForFile(const fs::path& path) {
    for (int i = 0; i < 100 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(path);
}

// Each test runs its own dbus-daemon on a socket under root() and points DBUS_SESSION_BUS_ADDRESS
// at it, so the session bus the code under test reaches is this private one.
class SessionEnvironmentTest : public UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        // Skipping here, before anything is written or forked, leaves daemon_ at -1, so TearDown
        // kills nothing.
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
        fs::create_directories(root() / "services");
        // This service file claims the systemd1 name, so a call to the service manager makes the
        // bus start FAKE_SERVICE_MANAGER with manager.txt as its argument; the test reads what
        // that program records there.
        WriteFile(root() / "services/org.freedesktop.systemd1.service",
                  "[D-BUS Service]\nName=org.freedesktop.systemd1\nExec=" FAKE_SERVICE_MANAGER " " +
                      (root() / "manager.txt").string() + "\n");
        // The probe only writes its environment into probe.txt and never takes its name, so the
        // file shows exactly the environment the bus started it with.
        WriteFile(root() / "services/org.cryvane.test.EnvProbe.service",
                  "[D-BUS Service]\nName=org.cryvane.test.EnvProbe\nExec=/bin/sh -c \"env > " +
                      (root() / "probe.txt").string() + "\"\n");
        const fs::path socket = root() / "bus";
        // The policy lets any name be owned and any message be sent or received, so both
        // activations are allowed.
        WriteFile(root() / "bus.conf", "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                                           "</listen><servicedir>" + (root() / "services").string() +
                                           "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
                                           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        // The child execs the daemon with --nofork, so the pid held here is the daemon itself and
        // TearDown can stop it; 127 marks a failed exec.
        daemon_ = ::fork();
        if (daemon_ == 0) {
            const std::string config = "--config-file=" + (root() / "bus.conf").string();
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The socket file appears once the daemon listens; only then is the address exported for
        // the code under test.
        ASSERT_TRUE(WaitForFile(socket)) << "the private bus did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    }
    // SIGTERM followed by waitpid reaps the daemon, so no bus outlives the test; the address is
    // unset before the base class cleans up the root.
    void TearDown() override {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        UserRootTest::TearDown();
    }
    pid_t daemon_ = -1;
};

TEST_F(SessionEnvironmentTest, TheFolderReachesTheServiceManagerAndActivatedServices) {
    const std::string folder = (root() / "disk/Temp").string();
    ASSERT_TRUE(PublishOnSessionBus({{"TMPDIR", folder}, {"TMP", folder}, {"TEMP", folder}}));
    ASSERT_TRUE(WaitForFile(root() / "manager.txt"));
    // The manager is expected to record one NAME=value line per variable, in the order they were
    // passed.
    EXPECT_EQ(ReadFile(root() / "manager.txt"), "TMPDIR=" + folder + "\nTMP=" + folder + "\nTEMP=" + folder + "\n");

    // A service the bus starts now sees the folder (the probe answers nothing).
    QDBusConnection::sessionBus().send(
        QDBusMessage::createMethodCall(QStringLiteral("org.cryvane.test.EnvProbe"), QStringLiteral("/"),
                                       QStringLiteral("org.cryvane.test.EnvProbe"), QStringLiteral("Ping")));
    // The probe never answers the ping, so the test waits for its file instead of a reply.
    ASSERT_TRUE(WaitForFile(root() / "probe.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the shell may still be writing
    const std::string environment = ReadFile(root() / "probe.txt");
    // Only a substring is checked because the environment holds many other variables; the trailing
    // newline keeps a longer value from matching.
    EXPECT_NE(environment.find("TMPDIR=" + folder + "\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("TEMP=" + folder + "\n"), std::string::npos);
}

}  // namespace
}  // namespace cv::scratch::testing
