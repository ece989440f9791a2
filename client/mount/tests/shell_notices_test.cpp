// Drive notices keep the machine's shell-update turn, and the start-up
// folder starts what a disk carries, detached.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/scoped_state_root.h"
#include "platform/sync/named_objects.h"
#include "volume/helpers/program_context.h"
#include "client/mount/mount_library.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into one string.
std::string Text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ShellNoticesTest : public ::testing::Test {
protected:
    // The logger writes into this test's state root so each test reads only the lines its own
    // calls wrote; TearDown turns logging off so it stops writing to that file.
    void SetUp() override {
        log_ = root_.path() / "program.log";
        ProgramLogger().Init(true, log_.string());
    }
    void TearDown() override { ProgramLogger().Init(false, ""); }

    test::ScopedStateRoot root_;
    fs::path log_;
};

TEST_F(ShellNoticesTest, EachNoticeIsALineAndAnAbandonedTurnIsTaken) {
    CreateShellUpdatesMutex();
    NotifyShellDriveAdd("K:");
    NotifyShellDriveRemove("/srv/disk");
    // A program that ended while holding the turn left it to the next one.
    std::thread holder([] {
        auto mutex = sync::CreateMutex("Global\\CVHUB_PENDING_SHELL_UPDATES_MUTEX", false);
        ASSERT_TRUE(mutex);
        ASSERT_EQ(mutex->Wait(sync::kInfinite), sync::kWaitObject0);
    });
    // Joined before the next notice so the mutex is already left abandoned when
    // NotifyShellDriveRemove and WaitShellUpdates take their turn; the test hangs if they wait on
    // it instead.
    holder.join();
    NotifyShellDriveRemove("K:");
    WaitShellUpdates();
    const std::string log = Text(log_);
    // The trailing newline makes the drive-removal line end right after "removed".
    for (const char* line : {"Shell notice: drive K: arrived", "Shell notice: folder /srv/disk removed",
                             "Shell notice: drive K: removed\n", "Shell notices sent"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

bool AwaitFile(const fs::path& path) {
    // Polls up to 500 times at 10 ms, about five seconds, since detached programs may write after
    // RunStartupFolder has returned.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

TEST_F(ShellNoticesTest, StartupProgramsRunDetachedInTheirFolder) {
    const fs::path disk = root_.path() / "disk";
    const fs::path startup = disk / "Startup";
    fs::create_directories(startup);
    const fs::path marks = root_.path() / "marks";
    fs::create_directories(marks);
    // A program the link leads to, a script, and what is neither.
    const fs::path program = root_.path() / "program.sh";
    std::ofstream(program) << "#!/bin/sh\npwd > '" << (marks / "link").string() << "'\n";
    fs::permissions(program, fs::perms(0755));
    // A symlink named .lnk leading to an executable, a .sh script, a plain file named .lnk and a
    // .txt: only the first two are expected to run.
    fs::create_symlink(program, startup / "tool.lnk");
    std::ofstream(startup / "job.sh") << "pwd > '" << (marks / "script").string() << "'\n";
    std::ofstream(startup / "plain.lnk") << "touch '" << (marks / "plain").string() << "'\n";
    std::ofstream(startup / "note.txt") << "touch '" << (marks / "note").string() << "'\n";

    RunStartupFolder(disk.c_str(), "Startup");
    ASSERT_TRUE(AwaitFile(marks / "link"));
    ASSERT_TRUE(AwaitFile(marks / "script"));
    // Each program printed its working folder; canonical because the root's own path may pass
    // through symlinks.
    EXPECT_EQ(Text(marks / "link"), fs::canonical(startup).string() + "\n");
    EXPECT_EQ(Text(marks / "script"), fs::canonical(startup).string() + "\n");
    EXPECT_FALSE(fs::exists(marks / "plain"));
    EXPECT_FALSE(fs::exists(marks / "note"));
    const std::string log = Text(log_);
    // The log names the link itself, not its target, and the folder as given rather than
    // canonical.
    EXPECT_NE(log.find("Are to execute '" + (startup / "tool.lnk").string() + "' in dir '" + startup.string() + "'"),
              std::string::npos)
        << log;
    RunStartupFolder((root_.path() / "none").c_str(), "Startup");  // nothing there: nothing happens
}

}  // namespace
}  // namespace cv::volume
