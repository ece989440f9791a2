// Another local user against the run folder and the machine's state
// folders: no file there that a user may open lets them stop, crash or hold
// up the services or another user's programs, and no per-user name they
// make in advance takes a user's named objects or socket. The attacker
// truncates every file it may write, locks every file it may open and tries
// the names of other users' entries, then holds its locks while the victim
// and root go on. Needs root, FUSE and loop devices (the services mount a
// disk meanwhile).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "platform/sync/named_objects.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kVictim = 62011;
constexpr uid_t kAttacker = 62012;
constexpr int kBound = 60;
constexpr const char* kPassword = "the victim's passphrase";
constexpr const char* kVictimsMutex = "Global\\held by the victim's program";
constexpr const char* kVictimsEvent = "Local\\ORV Cryvane Event";

// Every file below the state root's run and machine folders, links not
// followed, but for those in the attacker's own runtime folder.
std::vector<fs::path> FilesAUserMayTry() {
    const fs::path own = StatePath("run/user") / std::to_string(kAttacker);
    std::vector<fs::path> files;
    for (const fs::path& top : {StatePath("run"), StatePath("var")}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->path() == own) {
                it.disable_recursion_pending();
            } else if (!it->is_directory(ec)) {
                files.push_back(it->path());
            }
        }
    }
    return files;
}

// The names other users' entries had or have: what a squatter would make.
std::vector<fs::path> NamesOfOthersEntries() {
    const std::string victim = std::to_string(kVictim);
    return {RunDir() / "hub" / victim,
            RunDir() / "sync" / ("local-" + victim),
            RunDir() / "sync" / "local-0",
            RunDir() / "sync" / "global",
            RunDir() / "root",
            StatePath("run/user") / victim,
            StatePath("run/user") / victim / "cryvane"};
}

bool AwaitFile(const fs::path& path) {
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

class RunFolderAttack : public StackTest {
protected:
    RunFolderAttack() : StackTest({.openRoot = true, .dismount = "K"}) {}
    void SetUp() override {
        StackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(image_.parent_path());
        MakeImageFile(image_, kPassword, 16ull << 20);
        ASSERT_EQ(::chown(image_.c_str(), kVictim, kVictim), 0);
        ASSERT_EQ(::chown(image_.parent_path().c_str(), kVictim, kVictim), 0);
    }

    const fs::path image_ = root_.path() / "victim" / "disk.img";
};

TEST_F(RunFolderAttack, NoFileAUserMayOpenThereStopsTheServicesOrAnotherUsersObjects) {
    // The victim's program holds its objects: a mutex it owns and its
    // single-instance event, set.
    UserProcess victim(kVictim, [](const std::function<bool()>& stopping) -> uint32_t {
        auto mutex = sync::CreateMutex(kVictimsMutex, true);
        auto event = sync::CreateEvent(kVictimsEvent, true, true);
        if (!mutex || !event) return 1;
        while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return mutex->Wait(0) == sync::kWaitObject0 && event->Wait(0) == sync::kWaitObject0 ? 0 : 2;
    });
    ASSERT_EQ(InChild(
                  kBound,
                  [] {
                      for (int i = 0; i < 1000; ++i) {
                          if (sync::OpenEvent(kVictimsEvent)) return 0u;
                          std::this_thread::sleep_for(std::chrono::milliseconds(10));
                      }
                      return 1u;
                  },
                  kVictim),
              0u);

    // Whatever the attacker may write there, it cuts to nothing.
    const uint32_t truncated = InChild(
        kBound,
        [] {
            uint32_t count = 0;
            for (const fs::path& file : FilesAUserMayTry()) {
                const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) continue;
                count += ::ftruncate(fd, 0) == 0;
                std::cout << "the attacker cut " << file << "\n";
                ::close(fd);
            }
            return count;
        },
        kAttacker);
    EXPECT_EQ(truncated, 0u);

    // Whatever it may open there, it locks and holds; the entries of others
    // it makes in advance where it can.
    const fs::path ready = StatePath("run/user") / std::to_string(kAttacker) / "holding";
    UserProcess attacker(kAttacker, [&](const std::function<bool()>& stopping) -> uint32_t {
        std::vector<int> held;
        for (const fs::path& file : FilesAUserMayTry()) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
                held.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        uint32_t squatted = 0;
        for (const fs::path& name : NamesOfOthersEntries()) {
            squatted += ::mkdir(name.c_str(), 0777) == 0;
        }
        if (::mkdir(ready.c_str(), 0700) != 0) return 100;
        while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const int fd : held) ::close(fd);
        return squatted;
    });
    ASSERT_TRUE(AwaitFile(ready));

    // The services run and serve: the victim mounts and dismounts a disk
    // (the service logging every step), and they stop and start again.
    EXPECT_GT(ServiceStack::ProcessOf("CVDRV"), 0);
    EXPECT_GT(ServiceStack::ProcessOf("cvguard"), 0);
    EXPECT_EQ(InChild(
                  kBound, [&] { return MountImage('K', image_, kPassword, false); }, kVictim),
              0u);
    EXPECT_EQ(InChild(
                  kBound, [] { return Dismount('K', false); }, kVictim),
              0u);
    EXPECT_EQ(InChild(kBound, [&] { return stack_->Stop(); }), 0u);
    EXPECT_EQ(InChild(kBound, [&] { return stack_->Start(); }), win32::kSuccess);
    EXPECT_EQ(InChild(
                  kBound, [&] { return MountImage('K', image_, kPassword, true); }, kVictim),
              0u);

    // root's objects and the victim's work, in their own folders.
    EXPECT_EQ(InChild(kBound,
                      [] {
                          auto mutex = sync::CreateMutex("Global\\root's", false);
                          auto event = sync::CreateEvent("Local\\root's", true, false);
                          return mutex && event && mutex->Wait(0) == sync::kWaitObject0 &&
                                         UserRunFolder() == RunDir() / "root"
                                     ? 0u
                                     : 1u;
                      }),
              0u);
    EXPECT_EQ(InChild(
                  kBound,
                  [] {
                      auto mutex = sync::OpenMutex(kVictimsMutex);
                      auto event = sync::OpenEvent(kVictimsEvent);
                      const fs::path own = StatePath("run/user") / std::to_string(kVictim) / "cryvane";
                      return mutex && event && mutex->Wait(0) == sync::kWaitTimeout &&
                                     event->Wait(0) == sync::kWaitObject0 && UserRunFolder() == own
                                 ? 0u
                                 : 1u;
                  },
                  kVictim),
              0u);

    EXPECT_EQ(attacker.Finish(), 0u) << "entries of others made in advance";
    EXPECT_EQ(victim.Finish(), 0u);
}

}  // namespace
}  // namespace cv::system_test
