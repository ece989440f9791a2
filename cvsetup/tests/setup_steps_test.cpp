// The installer's steps on stand-ins: the previous installation question,
// the services stopped in order, a mounted disk refusing it all, the shell
// library check, and whether the driver host runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cvsetup/tests/captured_stream.h"
#include "cvsetup/install_folder.h"
#include "cvsetup/setup_steps.h"
#include "cvsetup/setup_texts.h"
#include "cvsetup/shell_check.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/unique_fd.h"
#include "platform/devio/wire_protocol.h"
#include "platform/services/service_status.h"

namespace cv::setup {
namespace {

namespace fs = std::filesystem;

// Records every question and warning id and gives the same answerOk to each question.
class RecordingPrompt : public SetupPrompt {
public:
    bool AskOkCancel(int textId) override {
        asked.push_back(textId);
        return answerOk;
    }
    void Warn(int textId) override { warned.push_back(textId); }
    bool answerOk = true;
    std::vector<int> asked;
    std::vector<int> warned;
};

// Services that stop after a number of polls, refuse, or never stop.
class StandInServices : public ServiceControl {
public:
    // One service's script: state is what State reports until a stop takes effect.
    struct Service {
        uint32_t state = svc::kRunning;
        int pollsToStop = 0;                      // after the stop request; -1: never
        uint32_t stopAnswer = 0;                  // the answer to the stop request
        uint32_t stuckState = svc::kStopPending;  // what one that never stops reports
        bool stopRequested = false;
    };
    std::optional<uint32_t> State(std::string_view name) override {
        const auto found = services.find(std::string(name));
        if (found == services.end()) return std::nullopt;
        Service& service = found->second;
        // Counts polls down only after an accepted stop: pollsToStop 3 reports the old state on
        // three polls and kStopped on the fourth; -1 never reaches the decrement, and 0 stops on
        // the first poll.
        if (service.stopRequested && service.pollsToStop >= 0 && service.pollsToStop-- == 0) {
            service.state = svc::kStopped;
        }
        return service.state;
    }
    uint32_t SendStop(std::string_view name) override {
        stopOrder.emplace_back(name);
        // at() throws for an unknown name, so a stop sent to an erased service fails the test.
        Service& service = services.at(std::string(name));
        // A non-zero answer refuses: state is kept and stopRequested stays false, so the service
        // never stops.
        if (service.stopAnswer != 0) return service.stopAnswer;
        service.stopRequested = true;
        // One that never stops switches to stuckState at once, so a test can check that paused is
        // not taken for stopped.
        if (service.pollsToStop < 0) service.state = service.stuckState;
        return 0;
    }
    std::map<std::string, Service> services;
    std::vector<std::string> stopOrder;
};

using ErrorText = cv::test::CapturedStream;

class SetupStepsTest : public ::testing::Test {
protected:
    // Wires every hook to a fixture member, so a test changes shellMajor or mounted and the next
    // call sees it; the driver host is reported absent.
    SetupStepsTest() {
        environment.prompt = &prompt;
        environment.services = &services;
        environment.pause = [this] { ++pauses; };
        environment.shellMajorVersion = [this] { return shellMajor; };
        environment.mountedDisks = [this] { return mounted; };
        environment.driverHostRuns = [] { return false; };
        // ownFolder sits inside the test root and exists, so a record naming it is this
        // installation itself.
        environment.ownFolder = root.path() / "opt" / "cryvane";
        environment.errors = errors.stream();
        fs::create_directories(environment.ownFolder);
        // All three start running and, with pollsToStop 0, stop on their first poll after the
        // request.
        for (const char* name : {"cvguard", "cvnrcs", "cvdrv"}) services.services[name] = {};
    }

    // An installation recorded at `folder`, with its main program.
    void RecordInstallation(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "cvhub") << "x";
        // cvhub in the folder is the main program InstalledProgramAttributes looks for.
        ASSERT_EQ(WriteInstallFolder(folder), 0u);
    }

    test::ScopedStateRoot root;
    RecordingPrompt prompt;
    StandInServices services;
    ErrorText errors;
    int pauses = 0;
    std::optional<int> shellMajor = 6;
    MountedDisks mounted = MountedDisks::kNone;
    SetupEnvironment environment;
};

TEST_F(SetupStepsTest, StopsTheServicesInOrderAndGoesOnWithoutAQuestion) {
    services.services["cvdrv"].pollsToStop = 3;
    // No recorded installation, no mounted disk and shell major 6: every step passes and the
    // answer is 1.
    EXPECT_EQ(RunSetup(environment), 1);
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_EQ(services.stopOrder, (std::vector<std::string>{"cvguard", "cvnrcs", "cvdrv"}));
    // cvguard and cvnrcs stop on their first poll with no pause; cvdrv needs four polls, which is
    // three pauses.
    EXPECT_EQ(pauses, 3);  // only the driver host took polls
    EXPECT_EQ(errors.Text(), "");
}

TEST_F(SetupStepsTest, MissingOrStoppedServicesArePassedWithoutWaiting) {
    services.services.erase("cvnrcs");
    services.services["cvguard"].state = svc::kStopped;
    EXPECT_EQ(StopRunning(environment), 1);
    // An erased service reports no state and a stopped one needs no request, so only cvdrv gets a
    // stop.
    EXPECT_EQ(services.stopOrder, std::vector<std::string>{"cvdrv"});
    EXPECT_EQ(pauses, 0);
}

TEST_F(SetupStepsTest, ServicesThatDoNotStopAreNamedAndTheOthersStillStop) {
    services.services["cvguard"].stopAnswer = 1052;  // refuses the request
    services.services["cvnrcs"].pollsToStop = -1;
    services.services["cvnrcs"].stuckState = svc::kPaused;  // paused is not stopped
    services.services["cvdrv"].pollsToStop = -1;
    // Services left running do not turn the answer to 0; they are only written to errors.
    EXPECT_EQ(StopRunning(environment), 1);
    EXPECT_EQ(services.stopOrder, (std::vector<std::string>{"cvguard", "cvnrcs", "cvdrv"}));
    // cvguard's refusal costs no pause; only cvnrcs and cvdrv wait.
    EXPECT_EQ(pauses, 2 * (kPollLimit - 1));  // each waited its 10 s, no longer
    const std::string text = errors.Text();
    EXPECT_NE(text.find("cvguard refused to stop (error 1052)"), std::string::npos) << text;
    EXPECT_NE(text.find("cvnrcs did not stop"), std::string::npos) << text;
    EXPECT_NE(text.find("cvdrv did not stop"), std::string::npos) << text;
}

TEST_F(SetupStepsTest, MountedDisksRefuseAndNothingStops) {
    // kUnknown refuses like kSome: a disk state that cannot be read counts as mounted.
    for (const MountedDisks state : {MountedDisks::kSome, MountedDisks::kUnknown}) {
        mounted = state;
        EXPECT_EQ(RunSetup(environment), 0);
        EXPECT_EQ(StopRunning(environment), 0);
    }
    // Neither refusal sent any stop request.
    EXPECT_TRUE(services.stopOrder.empty());
    EXPECT_EQ(prompt.warned, (std::vector<int>{kDisksMountedText, kDisksMountedText}));
}

TEST_F(SetupStepsTest, ShellLibraryVersionDecides) {
    // Majors below kRequiredShellMajor and an unreadable version give 0 with one kShellLibraryText
    // warning; 6 and 7 give 1 with none.
    const std::pair<std::optional<int>, int> cases[] = {{4, 0}, {5, 0}, {6, 1}, {7, 1}, {std::nullopt, 0}};
    for (const auto& [major, answer] : cases) {
        shellMajor = major;
        // Cleared per case so each case's warnings are checked alone.
        prompt.warned.clear();
        EXPECT_EQ(RunSetup(environment), answer) << major.value_or(-1);
        EXPECT_EQ(prompt.warned, answer == 1 ? std::vector<int>{} : std::vector<int>{kShellLibraryText});
    }
}

TEST_F(SetupStepsTest, PreviousInstallationElsewhereIsAskedAbout) {
    // Recorded outside ownFolder, so it counts as a previous installation.
    RecordInstallation(root.path() / "build" / "dist");
    prompt.answerOk = false;
    EXPECT_EQ(RunSetup(environment), 0);
    EXPECT_EQ(prompt.asked, std::vector<int>{kPreviousInstallationText});
    // Cancel answers 0 before any service is touched.
    EXPECT_TRUE(services.stopOrder.empty());  // Cancel leaves it running

    prompt.answerOk = true;
    // With OK the steps go on and all three services are stopped in order.
    EXPECT_EQ(RunSetup(environment), 1);
    EXPECT_EQ(services.stopOrder, (std::vector<std::string>{"cvguard", "cvnrcs", "cvdrv"}));
}

TEST_F(SetupStepsTest, OwnOrEmptyRecordedFolderIsNoPreviousInstallation) {
    // A record naming ownFolder is this installation, not a previous one.
    RecordInstallation(environment.ownFolder);
    EXPECT_EQ(RunSetup(environment), 1);
    const fs::path empty = root.path() / "empty";
    fs::create_directories(empty);
    ASSERT_EQ(WriteInstallFolder(empty), 0u);  // no main program there
    // A recorded folder without cvhub is no previous installation either, so neither record asks
    // anything.
    EXPECT_EQ(RunSetup(environment), 1);
    EXPECT_TRUE(prompt.asked.empty());
}

// The build needs Qt 6, so the machine that runs the tests has it.
TEST(ShellLibraryTest, ReadsTheInstalledQtVersion) { EXPECT_EQ(ShellLibraryMajorVersion(), kRequiredShellMajor); }

// The driver host's socket: present and listening, absent, or left behind.
TEST(NeedRestartTest, AnswersWhetherTheDriverHostsSocketConnects) {
    test::ScopedStateRoot root;
    // A default environment uses DriverHostRuns itself, so NeedRestart tries the host's real
    // socket path.
    SetupEnvironment environment;
    EXPECT_EQ(NeedRestart(environment), 0);  // absent

    const fs::path path = devio::wire::HostSocketPath();
    fs::create_directories(path.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    {
        // The listener lives only in this block; closing it leaves the socket file behind, which
        // is the left-behind case below.
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener.get(), 4), 0);
        // A listening socket accepts the connection, so the host counts as running and a restart
        // is needed.
        EXPECT_EQ(NeedRestart(environment), 1);
    }
    ASSERT_TRUE(fs::exists(path));  // a dead host's socket refuses
    EXPECT_EQ(NeedRestart(environment), 0);
}

}  // namespace
}  // namespace cv::setup
